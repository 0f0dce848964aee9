import { describe, expect, it } from 'vitest';
import { describeFailure, failureKind } from './failures';

describe('failure kinds', () => {
  it.each([
    ['ipv4 fallback also failed after: error sending request for url (https://api.example/feedback)', 'offline'],
    ['error sending request for url (http://127.0.0.1:9/cards)', 'offline'],
    ['the host sent nothing for 30s', 'offline'],
    ['error reading a body from connection', 'offline'],
    ['request failed with status 503 Service Unavailable {"error":"down"}', 'server'],
    ['request failed with status 500 Internal Server Error null', 'server'],
    ['request failed with status 401 Unauthorized {"error":"bad code"}', 'refused'],
    ['request failed with status 403 Forbidden {}', 'refused'],
    ['request failed with status 404 Not Found {}', null],
    ['request failed with status 4011 Unknown {}', null],
    ['You must be logged in to submit feedback', null],
    ['database is locked', null],
  ])('%s', (text, kind) => {
    expect(failureKind(text)).toBe(kind);
  });

  it('gives the sentence in the locale, keeps the native text as the detail, and no sentence for other kinds', () => {
    const offline = 'error sending request for url (http://x/y)';
    expect(describeFailure(new Error(offline), 'en')).toEqual({
      sentence: "Kelva can't reach its server. Check your internet connection and try again.",
      detail: offline,
    });
    expect(describeFailure(offline, 'ja').sentence).toMatch(/^サーバーに接続できません/);
    expect(describeFailure({ odd: true }, 'en')).toEqual({ sentence: null, detail: 'unknown error' });
  });
});
