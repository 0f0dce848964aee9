// The notification area: one queue, bottom right, at most three shown, 5 s each.
import { Toaster, toast } from 'sonner';
import { useTranslations } from 'use-intl';
import { messageOf } from '../shell/logger';

export type NoticeType = 'success' | 'info' | 'warning' | 'error' | 'loading';

export function notify(type: NoticeType, title: string, description?: string): void {
  toast[type](title, description ? { description } : undefined);
}

/** An action the user started failed: say so, with the native side's error text. */
export function notifyFailure(title: string, error: unknown): void {
  notify('error', title, messageOf(error));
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
