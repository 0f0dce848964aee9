import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { type Bridge, EventHub } from './bridge';
import { registerStartupListeners } from './listeners';
import { invalidateActive, invalidateAll } from './queryClient';
import { createSyncStatusStore } from './syncStatus';
import type { DictionarySyncStatus } from './types';

function fakeBridge() {
  const hub = new EventHub();
  const bridge: Bridge = {
    invoke: () => Promise.resolve(null),
    listen: (e, h) => hub.listen(e, h),
    onWindowFocus: () => () => {},
    popupMenu: () => Promise.resolve(null),
    osName: () => 'linux',
  };
  return { bridge, hub };
}

const status = (over: Partial<DictionarySyncStatus>): DictionarySyncStatus => ({
  provisioned: true,
  phase: 'idle',
  downloaded_mb: null,
  total_mb: null,
  error: null,
  stalled: false,
  ...over,
});

function setup(initial: Promise<DictionarySyncStatus>) {
  const { bridge, hub } = fakeBridge();
  const syncStatus = createSyncStatusStore();
  const deps = {
    bridge,
    commands: { getDictionarySyncStatus: () => initial },
    syncStatus,
    invalidateActive: vi.fn(() => Promise.resolve()),
    reconcileSettings: vi.fn(() => Promise.reject(new Error('ignored'))),
    navigate: vi.fn(),
  };
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  registerStartupListeners(deps);
  return { hub, syncStatus, deps };
}

describe('start-up listeners', () => {
  it('deep_link "/settings" opens the account screen; other paths do nothing', () => {
    const { hub, deps } = setup(new Promise(() => {}));
    hub.emit('deep_link', { path: '/settings/' });
    hub.emit('deep_link', { path: '/account' });
    hub.emit('deep_link', null);
    expect(deps.navigate).not.toHaveBeenCalled();
    hub.emit('deep_link', { path: '/settings' });
    expect(deps.navigate).toHaveBeenCalledWith('/account');
  });

  it('db_changed and cards_sync_completed invalidate and reconcile; cards_sync_started does nothing', () => {
    const { hub, deps } = setup(new Promise(() => {}));
    expect(deps.reconcileSettings).toHaveBeenCalledTimes(1); // the first reconcile at start
    hub.emit('cards_sync_started', null);
    expect(deps.invalidateActive).not.toHaveBeenCalled();
    hub.emit('db_changed', null);
    hub.emit('cards_sync_completed', null);
    expect(deps.invalidateActive).toHaveBeenCalledTimes(2);
    expect(deps.reconcileSettings).toHaveBeenCalledTimes(3);
  });

  it('a status event that arrives first is not overwritten by the initial answer', async () => {
    let answer!: (s: DictionarySyncStatus) => void;
    const { hub, syncStatus } = setup(new Promise((r) => (answer = r)));
    const event = status({ phase: 'downloading', total_mb: 50, downloaded_mb: 5 });
    hub.emit('dictionary_sync_status', event);
    answer(status({ phase: 'idle' }));
    await Promise.resolve();
    await Promise.resolve();
    expect(syncStatus.get()).toBe(event);
  });

  it('the initial answer is taken when no event came; a failure keeps the initial value', async () => {
    const answered = status({ provisioned: false });
    const ok = setup(Promise.resolve(answered));
    await Promise.resolve();
    await Promise.resolve();
    expect(ok.syncStatus.get()).toBe(answered);
    const failed = setup(Promise.reject(new Error('x')));
    await Promise.resolve();
    await Promise.resolve();
    expect(failed.syncStatus.get()).toEqual(status({}));
  });

  it('turning provisioned invalidates; staying provisioned does not', () => {
    const { hub, deps } = setup(new Promise(() => {}));
    hub.emit('dictionary_sync_status', status({ phase: 'idle' }));
    expect(deps.invalidateActive).not.toHaveBeenCalled();
    hub.emit('dictionary_sync_status', status({ provisioned: false, phase: 'downloading' }));
    hub.emit('dictionary_sync_status', status({ provisioned: true, phase: 'idle' }));
    expect(deps.invalidateActive).toHaveBeenCalledTimes(1);
  });

  it('an unlistened handler is removed', () => {
    const { bridge, hub } = fakeBridge();
    const h = vi.fn();
    const stop = bridge.listen('update_status', h);
    hub.emit('update_status', 1);
    stop();
    hub.emit('update_status', 2);
    expect(h.mock.calls).toEqual([[1]]);
  });
});

describe('invalidation', () => {
  it('invalidateActive refetches observed queries except the excepted names; invalidateAll refetches all', async () => {
    const client = new QueryClient({ defaultOptions: { queries: { staleTime: 30_000 } } });
    const calls: string[] = [];
    const fn = (name: string) => () => {
      calls.push(name);
      return Promise.resolve(name);
    };
    for (const name of ['count_cards', 'get_account', 'paginate_cards']) {
      await client.fetchQuery({ queryKey: [name], queryFn: fn(name) });
    }
    const observers = ['count_cards', 'get_account'].map(
      (name) => new QueryObserver(client, { queryKey: [name], queryFn: fn(name) }),
    );
    const stops = observers.map((o) => o.subscribe(() => {}));
    calls.length = 0;
    await invalidateActive(['count_cards'], client);
    expect(calls).toEqual(['get_account']);
    expect(client.getQueryState(['paginate_cards'])?.isInvalidated).toBe(true);
    expect(client.getQueryState(['count_cards'])?.isInvalidated).toBe(false);
    calls.length = 0;
    await invalidateAll(client);
    expect(calls.sort()).toEqual(['count_cards', 'get_account', 'paginate_cards']);
    for (const s of stops) s();
    client.clear();
  });
});
