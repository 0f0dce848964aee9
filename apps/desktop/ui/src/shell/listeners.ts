// The native events the page listens to for its whole life.
import type { Bridge } from './bridge';
import type { Commands } from './commands';
import { logFailure } from './logger';
import type { createSyncStatusStore } from './syncStatus';
import type { DictionarySyncStatus } from './types';

export interface StartupDeps {
  bridge: Bridge;
  commands: Pick<Commands, 'getDictionarySyncStatus'>;
  syncStatus: ReturnType<typeof createSyncStatusStore>;
  invalidateActive: () => Promise<unknown>;
  reconcileSettings: () => Promise<unknown>;
  navigate: (to: string) => void;
}

export function registerStartupListeners(deps: StartupDeps): void {
  const { bridge, syncStatus } = deps;
  const refresh = () => {
    deps.invalidateActive().catch(logFailure('refetch_failed'));
    deps.reconcileSettings().catch(logFailure('reconcile_settings_failed'));
  };
  let statusEventArrived = false;

  const on = (event: string, handler: (payload: unknown) => void) => {
    try {
      bridge.listen(event, handler);
    } catch {
      // The UI then runs on its initial values until the next event.
    }
  };

  on('deep_link', (payload) => {
    const path = (payload as { path?: unknown } | null)?.path;
    if (path === '/settings') deps.navigate('/account');
  });
  on('db_changed', () => {
    console.debug('db_changed');
    refresh();
  });
  on('cards_sync_started', () => {
    console.debug('cards_sync_started');
  });
  on('cards_sync_completed', () => {
    console.debug('cards_sync_completed');
    refresh();
  });
  on('dictionary_sync_status', (payload) => {
    console.debug('dictionary_sync_status', payload);
    statusEventArrived = true;
    const next = payload as DictionarySyncStatus;
    const becameProvisioned = next.provisioned && !syncStatus.get().provisioned;
    syncStatus.set(next);
    if (becameProvisioned) deps.invalidateActive().catch(logFailure('refetch_failed'));
  });

  deps.reconcileSettings().catch(logFailure('reconcile_settings_failed'));
  deps.commands
    .getDictionarySyncStatus()
    .then((status) => {
      // An event that arrived first is newer than this answer.
      if (!statusEventArrived) syncStatus.set(status);
    })
    .catch(logFailure('get_dictionary_sync_status_failed'));
}
