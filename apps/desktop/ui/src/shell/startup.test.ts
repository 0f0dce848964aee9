import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { matches, modifierHint } from '../ui/shortcuts';
import { messageOf } from './logger';
import { refreshAccountAtStart } from './startupAccount';

function storage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

describe('start-up account refresh and time-zone report', () => {
  const account = { email: 'a@b.c', username: 'a' };
  const run = async (opts: { fetched: unknown; stored?: string; tz?: string; update?: () => Promise<unknown> }) => {
    const store = storage(opts.stored ? { reportedTimeZone: opts.stored } : {});
    const client = new QueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries');
    const commands = {
      fetchAndUpdateAccount: vi.fn(() =>
        opts.fetched instanceof Error ? Promise.reject(opts.fetched) : Promise.resolve(opts.fetched as never),
      ),
      updateAccount: vi.fn(opts.update ?? (() => Promise.resolve(account))),
    };
    await refreshAccountAtStart({
      commands: commands as never,
      client,
      storage: store,
      timeZone: opts.tz ?? 'Asia/Tokyo',
    });
    return { store, invalidate, commands };
  };

  it('sends a changed time zone once and remembers it', async () => {
    const { store, invalidate, commands } = await run({ fetched: account, stored: 'Europe/Paris' });
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ['get_account'] });
    expect(commands.updateAccount).toHaveBeenCalledWith({ timeZone: 'Asia/Tokyo' });
    expect(store.map.get('reportedTimeZone')).toBe('Asia/Tokyo');
  });

  it.each([
    ['the same zone', { fetched: account, stored: 'Asia/Tokyo' }],
    ['no account', { fetched: null }],
    ['an empty zone', { fetched: account, tz: '' }],
  ])('sends nothing for %s', async (_n, opts) => {
    const { commands } = await run(opts);
    expect(commands.updateAccount).not.toHaveBeenCalled();
  });

  it('a failed refresh stops; a failed report stores nothing', async () => {
    const failed = await run({ fetched: new Error('offline') });
    expect(failed.invalidate).not.toHaveBeenCalled();
    const refused = await run({ fetched: account, update: () => Promise.reject('bad zone') });
    expect(refused.store.map.has('reportedTimeZone')).toBe(false);
  });
});

describe('keyboard shortcuts', () => {
  const key = (over: Partial<KeyboardEvent>) =>
    ({ key: 'f', ctrlKey: false, metaKey: false, repeat: false, ...over }) as KeyboardEvent;
  it.each([
    ['Ctrl on Windows', 'windows', { ctrlKey: true }, true],
    ['Meta is not Ctrl on Windows', 'windows', { metaKey: true }, false],
    ['Meta on Linux', 'linux', { metaKey: true }, true],
    ['Ctrl is not the Linux modifier', 'linux', { ctrlKey: true }, false],
    ['auto-repeat never fires', 'linux', { metaKey: true, repeat: true }, false],
    ['the key must match exactly', 'linux', { metaKey: true, key: 'F' }, false],
  ])('%s', (_n, os, over, want) => {
    expect(matches({ key: 'f', mod: true, enabled: true }, key(over), os)).toBe(want);
  });
  it('a disabled shortcut never fires; hints per platform', () => {
    expect(matches({ key: '[', mod: true, enabled: false }, key({ key: '[', metaKey: true }), 'linux')).toBe(false);
    expect(['windows', 'linux', 'macos'].map(modifierHint)).toEqual(['Ctrl+', 'Super+', '⌘']);
  });
});

describe('messageOf', () => {
  it('takes an error message, a text, else "unknown error"', () => {
    expect([new Error('boom'), 'no update is ready to install', 42, null].map(messageOf)).toEqual([
      'boom',
      'no update is ready to install',
      'unknown error',
      'unknown error',
    ]);
  });
});
