// The searches submitted from the search box, for the result lists they replace.

import { useState, useSyncExternalStore } from 'react';

let submitted = 0;
let latest = { lang: '', q: '' };
const listeners = new Set<() => void>();

/** A search was submitted: the result lists of other queries are on their way out. */
export function searchSubmitted(lang: string, q: string) {
  submitted += 1;
  latest = { lang, q };
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Whether a search of another query was submitted after the calling component first
 * rendered: its results replace this list as soon as they come, so work on this list
 * is wasted, and would delay them.
 */
export function useSuperseded(lang: string, q: string): boolean {
  const [since] = useState(() => submitted);
  return useSyncExternalStore(subscribe, () => submitted > since && (latest.lang !== lang || latest.q !== q));
}
