// The stretch of a card's sentence to show in bold: the first match of the headword
// or one of its other forms, longest form first, not inside a longer Latin word.

const latin = /\p{Script=Latin}/u;
const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');

export interface Highlighted {
  before: string;
  match: string;
  after: string;
}

export function highlightSentence(sentence: string, headword: string, otherForms: string[]): Highlighted | null {
  const forms = [...new Set([headword, ...otherForms].map((f) => f.trim()).filter((f) => f !== ''))].sort(
    (a, b) => [...b].length - [...a].length,
  );
  if (forms.length === 0) return null;
  const alternatives = forms.map((form) => {
    const chars = [...form];
    const head = latin.test(chars[0]) ? '(?<!\\p{Script=Latin})' : '';
    const tail = latin.test(chars[chars.length - 1]) ? '(?!\\p{Script=Latin})' : '';
    return `${head}${escapeRegExp(form)}${tail}`;
  });
  const m = new RegExp(alternatives.join('|'), 'iu').exec(sentence);
  if (!m) return null;
  return { before: sentence.slice(0, m.index), match: m[0], after: sentence.slice(m.index + m[0].length) };
}

/** The link title of a card's source: the page title trimmed, else the host without "www.". */
export function sourceTitle(url: string | null, title: string | null): string | null {
  if (!url) return null;
  const trimmed = title?.trim();
  if (trimmed) return trimmed;
  try {
    return new URL(url).hostname.replace(/^www\./, '') || null;
  } catch {
    return null;
  }
}

/** Only web addresses are opened from a card. */
export function isWebUrl(url: string | null): url is string {
  if (!url) return false;
  try {
    const p = new URL(url).protocol;
    return p === 'http:' || p === 'https:';
  } catch {
    return false;
  }
}
