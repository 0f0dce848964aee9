import { describe, expect, it } from 'vitest';
import { highlightSentence, isWebUrl, sourceTitle } from './highlight';

describe('sentence highlight', () => {
  it('takes the longest form first, case-insensitively, and never inside a Latin word', () => {
    expect(highlightSentence('She ran and runs daily', 'run', ['ran', 'runs', ' '])).toEqual({
      before: 'She ',
      match: 'ran',
      after: ' and runs daily',
    });
    expect(highlightSentence('Rerun the Running test', 'run', ['running'])?.match).toBe('Running');
    expect(highlightSentence('rerun', 'run', [])).toBeNull();
    // Japanese forms need no word boundary.
    expect(highlightSentence('今日は雨が降った', '降る', ['降った'])?.match).toBe('降った');
    // Regular-expression characters in a form are taken literally.
    expect(highlightSentence('a.b or axb', 'a.b', [])?.before).toBe('');
    expect(highlightSentence('axb', 'a.b', [])).toBeNull();
  });

  it('names the source by its title or its host, and opens only web addresses', () => {
    expect(sourceTitle('https://www.example.com/a', '  A page ')).toBe('A page');
    expect(sourceTitle('https://www.example.com/a', '  ')).toBe('example.com');
    expect(sourceTitle('not a url', null)).toBeNull();
    expect(['https://a.b', 'http://a.b', 'javascript:alert(1)', 'file:///etc/passwd', null].map(isWebUrl)).toEqual([
      true,
      true,
      false,
      false,
      false,
    ]);
  });
});
