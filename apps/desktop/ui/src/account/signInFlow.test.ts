import { describe, expect, it, vi } from 'vitest';
import { createSignInFlow, type SignInDeps } from './signInFlow';

function setup(over: Partial<SignInDeps> = {}) {
  const handlers = new Map<string, (p: unknown) => void>();
  const deps: SignInDeps = {
    startBrowserLogin: vi.fn(async () => null),
    submitLoginCode: vi.fn(async () => null),
    invalidateAll: vi.fn(async () => undefined),
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    ...over,
  };
  const success = vi.fn();
  const flow = createSignInFlow(deps, () => {}, success);
  const detach = flow.attach();
  return { deps, flow, success, handlers, detach };
}

describe('sign-in flow', () => {
  it('a code is sent trimmed, once at a time; blank codes do nothing', async () => {
    let release!: () => void;
    const { deps, flow, success } = setup({
      submitLoginCode: vi.fn(() => new Promise<null>((r) => (release = () => r(null)))),
    });
    await flow.submitCode('   ');
    const first = flow.submitCode('  abc  ');
    await flow.submitCode('again'); // while the first is running
    release();
    await first;
    expect(deps.submitLoginCode).toHaveBeenCalledTimes(1);
    expect(deps.submitLoginCode).toHaveBeenCalledWith('abc');
    expect(success).toHaveBeenCalledTimes(1);
    expect(flow.get()).toEqual({ status: 'idle', submittingCode: false, error: null });
  });

  it('failures and login_failed mark it failed; login_complete succeeds after the refresh', async () => {
    const { flow, success, handlers, detach } = setup({
      startBrowserLogin: vi.fn(async () => Promise.reject('no browser')),
    });
    await flow.start();
    expect(flow.get()).toMatchObject({ status: 'failed', error: 'no browser' });
    flow.reset();
    handlers.get('login_failed')!(null);
    expect(flow.get().status).toBe('failed');
    handlers.get('login_complete')!(null);
    await vi.waitFor(() => expect(success).toHaveBeenCalledTimes(1));
    detach();
    expect(handlers.size).toBe(0);
  });
});
