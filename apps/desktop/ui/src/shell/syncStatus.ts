// The latest dictionary sync status, shared by the layout and the dictionary screen.
import { useSyncExternalStore } from 'react';
import type { DictionarySyncStatus } from './types';

// Until the native side answers, nothing about the dictionary is shown.
export const initialSyncStatus = (): DictionarySyncStatus => ({
  provisioned: true,
  phase: 'idle',
  downloaded_mb: null,
  total_mb: null,
  error: null,
  stalled: false,
});

export function createSyncStatusStore() {
  let value = initialSyncStatus();
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: DictionarySyncStatus) {
      value = next;
      for (const l of listeners) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export const syncStatusStore = createSyncStatusStore();

export function useDictionarySyncStatus(): DictionarySyncStatus {
  return useSyncExternalStore(syncStatusStore.subscribe, syncStatusStore.get, syncStatusStore.get);
}
