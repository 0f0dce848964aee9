// The card status icons.
import { BookmarkCheck, CircleCheck, Clock } from 'lucide-react';
import type { CardStatus } from '../shell/types';

export const cardStatuses: CardStatus[] = ['learning', 'later', 'known'];

export function StatusIcon({ status, size = 16 }: { status: CardStatus; size?: number }) {
  const Icon = status === 'learning' ? BookmarkCheck : status === 'later' ? Clock : CircleCheck;
  return <Icon size={size} className={`icon-${status}`} aria-hidden data-status-icon={status} />;
}
