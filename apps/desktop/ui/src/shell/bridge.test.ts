import { afterEach, describe, expect, it, vi } from 'vitest';
import { createWindowBridge, MAX_ARGS_DEPTH } from './bridge';

describe('createWindowBridge', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('reads each reply from its JSON text', async () => {
    vi.stubGlobal('window', {});
    const replies: Record<string, string> = {
      found: '{"ok":true,"value":{"entries":[],"next_page":null,"suggestions":["cat"]}}',
      refused: '{"ok":false,"error":"no such entry"}',
      torn: '{"ok":tr',
    };
    const sent: unknown[] = [];
    const bridge = createWindowBridge({
      postMessage: (message) => {
        sent.push(JSON.parse(message));
        return Promise.resolve(replies[(sent.at(-1) as { command: string }).command]);
      },
    });
    await expect(bridge.invoke('found', { q: 'cta' })).resolves.toEqual({
      entries: [],
      next_page: null,
      suggestions: ['cat'],
    });
    await expect(bridge.invoke('refused')).rejects.toBe('no such entry');
    await expect(bridge.invoke('torn')).rejects.toBe('unreadable answer');
    expect(sent[0]).toEqual({ type: 'invoke', command: 'found', args: { q: 'cta' } });
  });

  // Arguments nested deeper than any command takes are refused before anything is
  // posted; the deepest the commands take, a setting's voices, goes through.
  it('refuses arguments nested deeper than the commands take', async () => {
    vi.stubGlobal('window', {});
    const sent: string[] = [];
    const bridge = createWindowBridge({
      postMessage: (message) => {
        sent.push(message);
        return Promise.resolve('{"ok":true,"value":null}');
      },
    });
    const nested = (levels: number): unknown => {
      let value: unknown = 'leaf';
      for (let i = 0; i < levels; i++) value = [value];
      return value;
    };
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const refused = `the arguments of set_setting nest deeper than ${MAX_ARGS_DEPTH} levels`;
    await expect(bridge.invoke('set_setting', { value: nested(MAX_ARGS_DEPTH) })).rejects.toBe(refused);
    await expect(bridge.invoke('set_setting', { value: nested(50_000) })).rejects.toBe(refused);
    await expect(bridge.invoke('set_setting', { value: cyclic })).rejects.toBe(refused);
    expect(sent).toEqual([]);

    const voices = { kind: 'voices', value: { eng: { 'en-US-1': true } } };
    await expect(bridge.invoke('set_setting', voices)).resolves.toBeNull();
    await expect(bridge.invoke('set_setting', { value: nested(MAX_ARGS_DEPTH - 1) })).resolves.toBeNull();
    expect(sent.map((m) => JSON.parse(m))).toEqual([
      { type: 'invoke', command: 'set_setting', args: voices },
      { type: 'invoke', command: 'set_setting', args: { value: nested(MAX_ARGS_DEPTH - 1) } },
    ]);
  });
});
