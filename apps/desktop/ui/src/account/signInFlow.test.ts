import { describe, expect, it, vi } from 'vitest';
import { createSignInFlow, type SignInDeps } from './signInFlow';

function setup(over: Partial<SignInDeps> = {}) {
  const handlers = new Map<string, (p: unknown) => void>();
  const deps: SignInDeps = {
    startBrowserLogin: vi.fn(async () => null),
    submitLoginCode: vi.fn(async () => null),
    browserLoginUrl: vi.fn(async () => 'https://site/authorize?state=s&challenge=c'),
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
    expect(flow.get()).toEqual({ status: 'idle', submittingCode: false, error: null, address: null });
  });

  it('failures and login_failed mark it failed; login_complete succeeds after the refresh', async () => {
    const { flow, success, handlers, detach } = setup({
      startBrowserLogin: vi.fn(async () => Promise.reject('no browser')),
    });
    await flow.start();
    expect(flow.get()).toMatchObject({ status: 'failed', error: 'no browser' });
    flow.reset();
    handlers.get('login_failed')!(null);
    expect(flow.get()).toMatchObject({ status: 'failed', error: null });
    // The event's text says why the browser's code failed.
    handlers.get('login_failed')!('request failed with status 401 Unauthorized');
    expect(flow.get().error).toBe('request failed with status 401 Unauthorized');
    handlers.get('login_complete')!(null);
    await vi.waitFor(() => expect(success).toHaveBeenCalledTimes(1));
    detach();
    expect(handlers.size).toBe(0);
  });

  it('only a start that opened no browser fetches the address to open by hand; a new start clears it', async () => {
    const noBrowser = 'LaunchDefault(\n    Error {\n        domain: "g-io-error-quark",\n    },\n)';
    const { deps, flow } = setup({ startBrowserLogin: vi.fn(async () => Promise.reject(noBrowser)) });
    await flow.start();
    expect(flow.get()).toMatchObject({ status: 'failed', error: noBrowser });
    await vi.waitFor(() => expect(flow.get().address).toBe('https://site/authorize?state=s&challenge=c'));
    // A code after that login was used up, or the browser's link failing, drops the address.
    deps.submitLoginCode = vi.fn(async () => Promise.reject('no pending browser login'));
    await flow.submitCode('c');
    expect(flow.get()).toMatchObject({ error: 'no pending browser login', address: null });
    deps.startBrowserLogin = vi.fn(async () => Promise.reject('database is locked'));
    await flow.start();
    expect(flow.get()).toMatchObject({ status: 'failed', address: null });
    expect(deps.browserLoginUrl).toHaveBeenCalledTimes(1);
  });
});
