// What a failed sign-in tells the user, on the onboarding login screen and in the
// sign-in dialog: what went wrong in plain words and what to do next, the technical
// text behind "Details". No browser: the address to open elsewhere (selectable, with a
// copy button), so the pasted code can still finish the sign-in. A refused code (not
// accepted, or expired) and a sign-in that ended: a button that starts it again.
import { Check, CircleAlert, Copy } from 'lucide-react';
import { useLayoutEffect, useRef, useState } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { describeFailure } from '../i18n/failures';
import { TechnicalDetails } from '../ui/notices';
import type { SignInState } from './signInFlow';

export function SignInAlert({
  flow,
  failed,
  onStartAgain,
}: {
  flow: SignInState;
  /** The screen's own "Couldn't complete sign-in". */
  failed: string;
  onStartAgain: () => void;
}) {
  const t = useTranslations('common.signInFailure');
  const locale = useLocale();
  if (flow.status !== 'failed') return null;
  const { kind, sentence, detail } =
    flow.error === null ? { kind: null, sentence: null, detail: null } : describeFailure(flow.error, locale);
  let title = failed;
  let line: string | null = sentence;
  if (kind === 'noBrowser') [title, line] = [t('noBrowser'), null];
  else if (kind === 'refused') line = t('codeRefused');
  else if (kind === 'noPendingLogin') [title, line] = [t('ended'), null];
  return (
    <div role="alert" className="alert destructive sign-in-alert" data-kind={kind ?? 'unknown'}>
      <CircleAlert size={16} aria-hidden />
      <div className="alert-text">
        <p className="alert-title">{title}</p>
        {line ? <p>{line}</p> : null}
        {flow.address !== null ? <AddressToOpen address={flow.address} /> : null}
        {kind === 'refused' || kind === 'noPendingLogin' ? (
          <button type="button" className="button" onClick={onStartAgain}>
            {t('startAgain')}
          </button>
        ) : null}
        {/* Keyed by the text: each new failure starts folded. */}
        {detail !== null ? <TechnicalDetails key={detail} text={detail} /> : null}
      </div>
    </div>
  );
}

function AddressToOpen({ address }: { address: string }) {
  const t = useTranslations('common.signInFailure');
  const [copied, setCopied] = useState(false);
  // The whole address shows, wrapped: the field grows to its text.
  const field = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight + 2}px`;
  }, [address]);
  return (
    <>
      <p className="sign-in-address-help">{t('openElsewhere')}</p>
      <div className="sign-in-address">
        <textarea
          ref={field}
          className="input"
          readOnly
          rows={1}
          value={address}
          aria-label={t('address')}
          spellCheck={false}
          onFocus={(e) => e.currentTarget.select()}
        />
        <button
          type="button"
          className="button"
          onClick={() =>
            void navigator.clipboard.writeText(address).then(
              () => setCopied(true),
              () => setCopied(false),
            )
          }
        >
          {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          {copied ? t('copied') : t('copy')}
        </button>
      </div>
    </>
  );
}
