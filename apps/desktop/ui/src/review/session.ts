// Pure rules over a stored review session (the native ReviewSessionView).
import { localDate } from '../shell/dates';
import type { ReviewSessionView } from '../shell/types';

export const HEARTBEAT_MS = 30_000;
export const STALE_MS = 21_600_000;

export type SessionReadout =
  { kind: 'cards'; answered: number; total: number } | { kind: 'time'; elapsed: number; budget: number };

export function sessionReadout(s: ReviewSessionView): SessionReadout {
  if (s.budget_minutes === null) return { kind: 'cards', answered: s.answered, total: s.planned_cards };
  const total = s.budget_minutes + s.extended_minutes;
  return { kind: 'time', elapsed: Math.min(total, Math.floor(s.active_ms / 60_000)), budget: total };
}

export type HolderSurface = 'www' | 'desktop' | 'extension';

export function holderSurface(holder: string | null | undefined): HolderSurface | null {
  if (!holder) return null;
  const i = holder.indexOf(':');
  const head = i < 0 ? holder : holder.slice(0, i);
  return head === 'www' || head === 'desktop' || head === 'extension' ? head : null;
}

/** UTC instant of the local midnight after a session's start day, in its own offset. */
function nextLocalMidnight(s: ReviewSessionView): number {
  const [y, m, d] = s.started_local_date.split('-').map(Number);
  return Date.UTC(y, m - 1, d + 1) - s.utc_offset_minutes * 60_000;
}

export function isStale(s: ReviewSessionView, now: number, readerDate: string): boolean {
  if (Date.parse(s.last_activity_at) + STALE_MS < now) return true;
  return now >= nextLocalMidnight(s) || readerDate > s.started_local_date;
}

export function isOpen(s: ReviewSessionView, now: number, readerDate: string): boolean {
  return s.ended_at === null && !isStale(s, now, readerDate);
}

export function resumable(s: ReviewSessionView | null | undefined, now: number): ReviewSessionView | null {
  if (!s || s.answered <= 0) return null;
  return isOpen(s, now, localDate(now)) ? s : null;
}

export function resumedQueue<C extends { id: string }>(s: ReviewSessionView, cards: C[]): C[] {
  const graded = new Set(s.graded_card_ids);
  const queued = new Set(s.queue_ids);
  const byId = new Map(cards.map((c) => [c.id, c]));
  const out: C[] = [];
  for (const id of s.queue_ids) {
    const card = byId.get(id);
    if (card && !graded.has(id)) out.push(card);
  }
  for (const card of cards) if (!queued.has(card.id) && !graded.has(card.id)) out.push(card);
  return out;
}
