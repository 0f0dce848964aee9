import { commands } from './commands';

type Props = Record<string, unknown>;

function toBackend(level: 'info' | 'error', event: string, props?: Props): void {
  // Fire and forget: a failing log call must never become a second error, so it goes
  // to the console only.
  commands
    .log(level, { ...(props ?? {}), event })
    .catch((error) => console.warn('the native log refused a line', event, error));
}

export const logger = {
  debug: (...args: unknown[]) => console.debug(...args),
  error: (...args: unknown[]) => console.error(...args),
  backend: {
    info: (event: string, props?: Props) => toBackend('info', event, props),
    error: (event: string, props?: Props) => toBackend('error', event, props),
  },
};

/**
 * The handler of a failure that nothing shows (the screens' rules say it stays quiet):
 * it goes to the console and, as the event named here, to the native log.
 */
export function logFailure(event: string): (error: unknown) => void {
  return (error) => {
    console.error(event, error);
    toBackend('error', event, { message: messageOf(error) });
  };
}

/** The message of a rejection: an error's message, a text as is, else "unknown error". */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return 'unknown error';
}
