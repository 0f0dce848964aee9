// The notification area: one queue, bottom right, at most three shown, 5 s each.
import type { ReactNode } from 'react';
import { Toaster, toast } from 'sonner';
import { useLocale, useTranslations } from 'use-intl';
import { describeFailure } from '../i18n/failures';

export type NoticeType = 'success' | 'info' | 'warning' | 'error' | 'loading';

export function notify(type: NoticeType, title: string, description?: ReactNode): void {
  toast[type](title, description ? { description } : undefined);
}

/** A failure's plain sentence when its kind is known, then its technical text, smaller. */
export function FailureDetail({ error }: { error: unknown }) {
  const { sentence, detail } = describeFailure(error, useLocale());
  return (
    <span className="failure-detail">
      {sentence ? <span className="failure-sentence">{sentence}</span> : null}
      <span className="failure-technical">{detail}</span>
    </span>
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
