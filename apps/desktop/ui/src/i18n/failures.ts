// Plain sentences for the failures a user can act on. The native side answers a failed
// command with its technical text; the user reads first what kind of failure it was
// (no connection, a server fault, a refused sign-in), and the technical text stays as a
// secondary line. Texts the screens define themselves (a save "failed" message) still
// lead; these sentences say why.
import { messageOf } from '../shell/logger';

export type FailureKind = 'offline' | 'server' | 'refused';

const patterns: [FailureKind, RegExp][] = [
  ['refused', /request failed with status 40[13]\b/],
  ['server', /request failed with status 5\d\d\b/],
  [
    'offline',
    /error sending request for url|also failed after|the host sent nothing for|error reading a body from connection|error following redirect for url/,
  ],
];

/** The kind of a native failure text, or null when it is none of the three. */
export function failureKind(detail: string): FailureKind | null {
  for (const [kind, pattern] of patterns) if (pattern.test(detail)) return kind;
  return null;
}

const sentences: Record<'en' | 'ja', Record<FailureKind, string>> = {
  en: {
    offline: "Kelva can't reach its server. Check your internet connection and try again.",
    server: 'The server ran into a problem. Please try again in a few minutes.',
    refused: 'The server did not accept the sign-in. Please sign in again.',
  },
  ja: {
    offline: 'サーバーに接続できません。インターネット接続を確認して、もう一度お試しください。',
    server: 'サーバーで問題が発生しました。しばらくしてから、もう一度お試しください。',
    refused: 'サーバーがサインインを受け付けませんでした。もう一度サインインしてください。',
  },
};

export function failureSentence(kind: FailureKind, locale: string): string {
  return sentences[locale === 'ja' ? 'ja' : 'en'][kind];
}

/** What a failure shows: the plain sentence for its kind (if any) and the technical detail. */
export function describeFailure(error: unknown, locale: string): { sentence: string | null; detail: string } {
  const detail = messageOf(error);
  const kind = failureKind(detail);
  return { sentence: kind ? failureSentence(kind, locale) : null, detail };
}
