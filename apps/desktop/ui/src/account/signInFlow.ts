// The sign-in flow shared by the account screen's dialog and the onboarding login
// screen: a browser login (answered by the native login_complete / login_failed
// events) or a pasted login code. It waits without a time limit. When no browser
// could be opened, it fetches the pending login's address for the user to open
// elsewhere; the code that page shows is pasted as any other.
import { useEffect, useMemo, useRef, useState } from 'react';
import { failureKind } from '../i18n/failures';
import { bridge } from '../shell/bridge';
import { commands } from '../shell/commands';
import { messageOf } from '../shell/logger';
import { invalidateAll } from '../shell/queryClient';

export type SignInStatus = 'idle' | 'waiting' | 'failed';
export interface SignInState {
  status: SignInStatus;
  submittingCode: boolean;
  /** What made the flow fail: a command's rejection, or the text a login_failed event carries. */
  error: unknown;
  /** The sign-in address to open by hand, once no browser could be opened. */
  address: string | null;
}

export interface SignInDeps {
  startBrowserLogin: () => Promise<unknown>;
  submitLoginCode: (code: string) => Promise<unknown>;
  browserLoginUrl: () => Promise<string | null>;
  invalidateAll: () => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
}

const idle: SignInState = { status: 'idle', submittingCode: false, error: null, address: null };

export function createSignInFlow(deps: SignInDeps, onChange: (s: SignInState) => void, onSuccess: () => void) {
  let state: SignInState = { ...idle };
  const set = (patch: Partial<SignInState>) => {
    state = { ...state, ...patch };
    onChange(state);
  };
  const succeed = () => deps.invalidateAll().then(onSuccess);

  return {
    get: () => state,
    /** Listens to the native login events; returns the function that stops. */
    attach() {
      const offs = [
        deps.listen('login_complete', () => void succeed().catch((error) => set({ status: 'failed', error }))),
        // The browser's callback used the pending login up: its address is no use any more.
        deps.listen('login_failed', (payload) =>
          set({
            status: 'failed',
            error: typeof payload === 'string' && payload !== '' ? payload : null,
            address: null,
          }),
        ),
      ];
      return () => {
        for (const off of offs) off();
      };
    },
    /** A new browser login, replacing any pending one. */
    async start() {
      set({ status: 'waiting', error: null, address: null });
      try {
        await deps.startBrowserLogin();
      } catch (error) {
        set({ status: 'failed', error });
        if (failureKind(messageOf(error)) !== 'noBrowser') return;
        // The login stays pending: its page, opened anywhere, shows a code for this app.
        const address = await deps.browserLoginUrl().catch(() => null);
        if (state.error === error) set({ address });
      }
    },
    async submitCode(text: string) {
      const code = text.trim();
      if (code === '' || state.submittingCode) return;
      set({ submittingCode: true });
      try {
        await deps.submitLoginCode(code);
        await succeed();
      } catch (error) {
        set({ status: 'failed', error });
        if (failureKind(messageOf(error)) === 'noPendingLogin') set({ address: null });
      } finally {
        set({ submittingCode: false });
      }
    },
    reset: () => set({ status: 'idle', error: null, address: null }),
  };
}

export type SignInFlow = ReturnType<typeof createSignInFlow>;

export function useSignInFlow(onSuccess: () => void): SignInState & Omit<SignInFlow, 'get' | 'attach'> {
  const [state, setState] = useState<SignInState>(idle);
  const success = useRef(onSuccess);
  success.current = onSuccess;
  const flow = useMemo(
    () =>
      createSignInFlow(
        {
          startBrowserLogin: () => commands.startBrowserLogin(),
          submitLoginCode: (code) => commands.submitLoginCode(code),
          browserLoginUrl: () => commands.getBrowserLoginUrl(),
          invalidateAll: () => invalidateAll(),
          listen: (event, handler) => {
            try {
              return bridge().listen(event, handler);
            } catch {
              return () => {};
            }
          },
        },
        setState,
        () => success.current(),
      ),
    [],
  );
  useEffect(() => flow.attach(), [flow]);
  return { ...state, start: flow.start, submitCode: flow.submitCode, reset: flow.reset };
}
