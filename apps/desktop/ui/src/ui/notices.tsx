// The notification area: one queue, bottom right, at most three shown, 5 s each.
import type { ReactNode } from 'react';
import { Toaster, toast } from 'sonner';
import { useLocale, useTranslations } from 'use-intl';
import { describeFailure } from '../i18n/failures';

export type NoticeType = 'success' | 'info' | 'warning' | 'error' | 'loading';

export function notify(type: NoticeType, title: string, description?: ReactNode): void {
  toast[type](title, description ? { description } : undefined);
}

/** A failure's technical text, folded away behind "Details": never the message itself. */
export function TechnicalDetails({ text }: { text: string }) {
  const t = useTranslations('common.failure');
  return (
    <details className="failure-technical">
      <summary>{t('details')}</summary>
      <pre>{text}</pre>
    </details>
  );
}

/** A failure's plain sentence (the caller's, else its kind's), then its technical text behind "Details". */
export function FailureDetail({ error, sentence }: { error: unknown; sentence?: string | null }) {
  const described = describeFailure(error, useLocale());
  const shown = sentence ?? described.sentence;
  return (
    <div className="failure-detail">
      {shown ? <span className="failure-sentence">{shown}</span> : null}
      <TechnicalDetails text={described.detail} />
    </div>
  );
}

/** An action the user started failed: say so, why in plain words, and the native text. */
export function notifyFailure(title: string, error: unknown): void {
  notify('error', title, <FailureDetail error={error} />);
}

export function NotificationArea() {
  return (
    <Toaster
      position="bottom-right"
      visibleToasts={3}
      duration={5000}
      closeButton
      toastOptions={{ closeButtonAriaLabel: 'Close toast' }}
    />
  );
}

export { useTranslations };
