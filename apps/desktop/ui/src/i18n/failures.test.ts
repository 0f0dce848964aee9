import { describe, expect, it } from 'vitest';
import { describeFailure, failureKind } from './failures';
import fixture from './failureTexts.json';

describe('failure kinds', () => {
  // The real native texts of each kind, written by the native test FailureTexts.
  it.each(fixture.texts.map((t) => [t.from, t.text, t.kind]))('%s', (_from, text, kind) => {
    expect(failureKind(text)).toBe(kind);
  });

  it('covers every kind the screens speak of', () => {
    expect(new Set(fixture.texts.map((t) => t.kind))).toEqual(
      new Set(['offline', 'server', 'refused', 'noBrowser', 'noPendingLogin']),
    );
  });

  it.each([
    'request failed with status 404 Not Found {}',
    'request failed with status 4011 Unknown {}',
    'You must be logged in to submit feedback',
    'database is locked',
    'before: no pending browser login',
  ])('%s is no kind', (text) => {
    expect(failureKind(text)).toBeNull();
  });

  it('gives the sentence in the locale, keeps the native text as the detail, and no sentence for other kinds', () => {
    const offline = fixture.texts.find((t) => t.kind === 'offline')!.text;
    expect(describeFailure(new Error(offline), 'en')).toEqual({
      kind: 'offline',
      sentence: "Kelva can't reach its server. Check your internet connection and try again.",
      detail: offline,
    });
    expect(describeFailure(offline, 'ja').sentence).toMatch(/^サーバーに接続できません/);
    expect(describeFailure({ odd: true }, 'en')).toEqual({ kind: null, sentence: null, detail: 'unknown error' });
  });
});
