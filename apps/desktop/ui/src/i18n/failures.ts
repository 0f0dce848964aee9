// Plain sentences for the failures a user can act on. The native side answers a failed
// command with its technical text; the user reads what kind of failure it was (no
// connection, a server fault, a refused sign-in, no browser, a sign-in that ended), and
// the technical text waits behind "Details". The kinds are read off the native texts:
// failureTexts.json holds the real texts of each kind, written by the native test
// FailureTexts from the failing operations themselves, so a reworded native message
// fails that test or this module's, never silently turns back into raw text.
import { messageOf } from '../shell/logger';

export type FailureKind = 'offline' | 'server' | 'refused' | 'noBrowser' | 'noPendingLogin';

const patterns: [FailureKind, RegExp][] = [
  ['noPendingLogin', /^no pending browser login$/],
  ['noBrowser', /^LaunchDefault\(/],
  ['refused', /request failed with status 40[13]\b/],
  ['server', /request failed with status 5\d\d\b/],
  [
    'offline',
    /error sending request for url|also failed after|the host sent nothing for|error reading a body from connection|error following redirect for url/,
  ],
];

/** The kind of a native failure text, or null when it is none of them. */
export function failureKind(detail: string): FailureKind | null {
  for (const [kind, pattern] of patterns) if (pattern.test(detail)) return kind;
  return null;
}

const sentences: Record<'en' | 'ja', Record<FailureKind, string>> = {
  en: {
    offline: "Kelva can't reach its server. Check your internet connection and try again.",
    server: 'The server ran into a problem. Please try again in a few minutes.',
    refused: 'The server did not accept the sign-in. Please sign in again.',
    noBrowser: 'No web browser could be opened.',
    noPendingLogin: 'This sign-in has ended. Start the sign-in again.',
  },
  ja: {
    offline: 'サーバーに接続できません。インターネット接続を確認して、もう一度お試しください。',
    server: 'サーバーで問題が発生しました。しばらくしてから、もう一度お試しください。',
    refused: 'サーバーがサインインを受け付けませんでした。もう一度サインインしてください。',
    noBrowser: 'ウェブブラウザを開けませんでした。',
    noPendingLogin: 'このログインは終了しています。もう一度ログインを始めてください。',
  },
};

export function failureSentence(kind: FailureKind, locale: string): string {
  return sentences[locale === 'ja' ? 'ja' : 'en'][kind];
}

/** What a failure shows: its kind, the plain sentence for it (if any) and the technical detail. */
export function describeFailure(
  error: unknown,
  locale: string,
): { kind: FailureKind | null; sentence: string | null; detail: string } {
  const detail = messageOf(error);
  const kind = failureKind(detail);
  return { kind, sentence: kind ? failureSentence(kind, locale) : null, detail };
}
