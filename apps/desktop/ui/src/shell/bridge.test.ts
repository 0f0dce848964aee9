import { afterEach, describe, expect, it, vi } from 'vitest';
import { createWindowBridge } from './bridge';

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
        sent.push(message);
        return Promise.resolve(replies[(message as { command: string }).command]);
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
});
