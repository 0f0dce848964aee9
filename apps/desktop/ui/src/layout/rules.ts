// Pure rules of the application layout.

import { budgetEstimate } from '../review/budget';
import type { DictionarySyncStatus, ReviewPace } from '../shell/types';

/** Minutes of due review for the sidebar badge, capped at 15; 0 hides the dot. */
export function reviewBadge(count: number | undefined, pace: ReviewPace | undefined, mode: 'flip' | 'type'): number {
  return count ? budgetEstimate(count, pace?.[mode]).badge : 0;
}

export interface HistoryTracker {
  keys: string[];
  position: number;
}

export const emptyHistory = (): HistoryTracker => ({ keys: [], position: -1 });

/** Follows the current history entry's key; a new key cuts off what lay ahead. */
export function trackHistory(tracker: HistoryTracker, key: string | undefined): HistoryTracker {
  const k = key ?? 'initial';
  const at = tracker.keys.indexOf(k);
  if (at >= 0) return at === tracker.position ? tracker : { keys: tracker.keys, position: at };
  const keys = [...tracker.keys.slice(0, tracker.position + 1), k];
  return { keys, position: keys.length - 1 };
}

export const canGoBack = (t: HistoryTracker) => t.position > 0;
export const canGoForward = (t: HistoryTracker) => t.position < t.keys.length - 1;

export interface SheetView {
  open: boolean;
  installing: boolean;
  percent: number;
  /** The download's stream fell silent or dropped and is being resumed: "Reconnecting…". */
  stalled: boolean;
}

export function progressSheet(status: DictionarySyncStatus): SheetView {
  const installing = status.phase === 'installing';
  const open = status.phase === 'downloading' || installing;
  let percent = 0;
  if (typeof status.total_mb === 'number' && status.total_mb !== 0) {
    percent = Math.min(100, ((status.downloaded_mb ?? 0) / status.total_mb) * 100);
  }
  return { open, installing, percent, stalled: status.phase === 'downloading' && status.stalled === true };
}
