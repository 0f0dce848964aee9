// The sign-in flow shared by the account screen's dialog and the onboarding login
// screen: a browser login (answered by the native login_complete / login_failed
// events) or a pasted login code. It waits without a time limit.
import { useEffect, useMemo, useRef, useState } from 'react';
import { bridge } from '../shell/bridge';
import { commands } from '../shell/commands';
import { invalidateAll } from '../shell/queryClient';

export type SignInStatus = 'idle' | 'waiting' | 'failed';
export interface SignInState {
  status: SignInStatus;
  submittingCode: boolean;
  /** What made the flow fail, when a command did (a login_failed event carries nothing). */
  error: unknown;
}

export interface SignInDeps {
  startBrowserLogin: () => Promise<unknown>;
  submitLoginCode: (code: string) => Promise<unknown>;
  invalidateAll: () => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
}

export function createSignInFlow(deps: SignInDeps, onChange: (s: SignInState) => void, onSuccess: () => void) {
  let state: SignInState = { status: 'idle', submittingCode: false, error: null };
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
        deps.listen('login_failed', () => set({ status: 'failed', error: null })),
      ];
      return () => {
        for (const off of offs) off();
      };
    },
    /** A new browser login, replacing any pending one. */
    async start() {
      set({ status: 'waiting', error: null });
      try {
        await deps.startBrowserLogin();
      } catch (error) {
        set({ status: 'failed', error });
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
      } finally {
        set({ submittingCode: false });
      }
    },
    reset: () => set({ status: 'idle', error: null }),
  };
}

export type SignInFlow = ReturnType<typeof createSignInFlow>;

export function useSignInFlow(onSuccess: () => void): SignInState & Omit<SignInFlow, 'get' | 'attach'> {
  const [state, setState] = useState<SignInState>({ status: 'idle', submittingCode: false, error: null });
  const success = useRef(onSuccess);
  success.current = onSuccess;
  const flow = useMemo(
    () =>
      createSignInFlow(
        {
          startBrowserLogin: () => commands.startBrowserLogin(),
          submitLoginCode: (code) => commands.submitLoginCode(code),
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
