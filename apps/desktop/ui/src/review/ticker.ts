// One shared 500 ms ticker: it runs while at least one component subscribes and
// stores the current time for all of them.
import { useSyncExternalStore } from 'react';

export const TICK_MS = 500;

let now = Date.now();
let timer: ReturnType<typeof setInterval> | null = null;
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (timer === null) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const l of [...listeners]) l();
    }, TICK_MS);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

const never = () => () => {};
const snapshot = () => now;

/** The ticker's time; re-renders every 500 ms only while `ticking` is true. */
export function useTicker(ticking: boolean): number {
  return useSyncExternalStore(ticking ? subscribe : never, snapshot, snapshot);
}
