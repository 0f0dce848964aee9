import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Each screen's stylesheet and the roots its rules may start at: the screen's own
// element, and the dialogs it portals out of that element.
const sheets: [string, string[]][] = [
  ['../home/home.css', ['.home-screen']],
  ['../account/account.css', ['.account-screen']],
  ['../onboard/onboard.css', ['.onboard']],
  ['../screens/dictionary/dictionary.css', ['.dictionary']],
  ['../screens/wordbook/wordbook.css', ['.wordbook']],
  ['../screens/review/review.css', ['.review-screen', '.review-dialog']],
];

/** The selectors of every style rule, looking into @media, @supports and @container, not @keyframes. */
function selectorsOf(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const out: string[] = [];
  const walk = (from: number, to: number) => {
    let i = from;
    while (i < to) {
      const open = text.indexOf('{', i);
      if (open < 0 || open >= to) return;
      let depth = 0;
      let close = open;
      for (; close < to; close++) {
        if (text[close] === '{') depth++;
        else if (text[close] === '}' && --depth === 0) break;
      }
      const prelude = text.slice(i, open).trim();
      if (/^@(media|supports|container)/.test(prelude)) walk(open + 1, close);
      else if (!prelude.startsWith('@')) out.push(...prelude.split(',').map((s) => s.trim()));
      i = close + 1;
    }
  };
  walk(0, text.length);
  return out;
}

describe('screen stylesheets', () => {
  it.each(sheets)('every rule of %s starts at its screen', (path, roots) => {
    const css = readFileSync(fileURLToPath(new URL(path, import.meta.url)), 'utf8');
    const selectors = selectorsOf(css);
    expect(selectors.length).toBeGreaterThan(0);
    const stray = selectors.filter(
      (s) => !roots.some((r) => s === r || new RegExp(`^${r.replace('.', '\\.')}(?![\\w-])`).test(s)),
    );
    expect(stray).toEqual([]);
  });

  it('reads selectors inside media queries and skips keyframes', () => {
    expect(
      selectorsOf('.a .b, .a .c { x: 1 } @keyframes k { to { y: 2 } } @media (max-width: 1px) { .a .d { z: 3 } }'),
    ).toEqual(['.a .b', '.a .c', '.a .d']);
  });
});
