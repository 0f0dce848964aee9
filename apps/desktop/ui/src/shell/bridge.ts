// The one channel between the UI and the native shell.
//
// In the window, the shell registers a script-message handler named "kelva" that
// answers every posted message with the JSON text of {ok: true, value} or
// {ok: false, error} (one string, parsed here: the cheapest way across to the page),
// and delivers events by calling window.__kelva.emit(name, payload) with the payload
// as a JSON argument. Messages go the same way: as their JSON text, made here, so the
// window receives one string whose size it sees before reading it, never a value it
// would copy over member by member on its own thread. Unit tests install an in-memory
// bridge with setBridge().

export interface MenuItem {
  id: string;
  label: string;
}

export interface Bridge {
  /** Calls a native command; resolves with its JSON result, rejects with its error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for a named native event; returns the function that removes it. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Follows the focus of the current window; returns the function that stops it. */
  onWindowFocus(handler: (focused: boolean) => void): () => void;
  /** Pops up a native menu at a window point; resolves with the chosen id or null. */
  popupMenu(x: number, y: number, items: MenuItem[]): Promise<string | null>;
  /** The operating-system name ("linux", "windows", "macos"). */
  osName(): string;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

interface MessageHandler {
  /** Takes the JSON text of a message; resolves with the JSON text of the reply. */
  postMessage(message: string): Promise<string>;
}

/**
 * The deepest nesting of a command's arguments the bridge sends, the argument object
 * being level 1. The commands take at most 3 (a setting's voices: the value, its
 * languages, their voices); a value nested much deeper (tens of thousands of levels
 * brought the window down) is a fault of the caller and is refused here.
 */
export const MAX_ARGS_DEPTH = 8;

/** Whether objects and arrays nest in `value` more than `limit` levels deep (a cycle does). */
export function nestsDeeperThan(value: unknown, limit: number): boolean {
  const pending: [unknown, number][] = [[value, 1]];
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [item, depth] = next;
    if (item === null || typeof item !== 'object') continue;
    if (depth > limit) return true;
    for (const child of Array.isArray(item) ? item : Object.values(item)) {
      if (child !== null && typeof child === 'object') pending.push([child, depth + 1]);
    }
  }
  return false;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __kelva?: { emit(event: string, payload: unknown): void };
  }
}

/** Event fan-out shared by every bridge: name -> handlers. */
export class EventHub {
  private handlers = new Map<string, Set<(payload: unknown) => void>>();

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error('event handler', event, error);
      }
    }
  }
}

function errorText(error: unknown): unknown {
  // Command failures are JSON strings; anything else (a broken channel) becomes its message.
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return error;
}

function windowFocus(handler: (focused: boolean) => void): () => void {
  const onFocus = () => handler(true);
  const onBlur = () => handler(false);
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);
  return () => {
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
  };
}

/** The bridge of the desktop window (WebKitGTK script-message handler with reply). */
export function createWindowBridge(handler: MessageHandler, os = 'linux'): Bridge {
  const hub = new EventHub();
  window.__kelva = Object.freeze({ emit: (event: string, payload: unknown) => hub.emit(event, payload) });
  const post = async (message: Record<string, unknown>): Promise<unknown> => {
    let text: string;
    try {
      text = await handler.postMessage(JSON.stringify(message));
    } catch (error) {
      throw errorText(error);
    }
    let reply: Reply;
    try {
      reply = JSON.parse(text) as Reply;
    } catch {
      throw 'unreadable answer';
    }
    if (reply && reply.ok === true) return reply.value;
    throw errorText(reply ? reply.error : 'no reply');
  };
  return {
    invoke: (command, args) =>
      nestsDeeperThan(args, MAX_ARGS_DEPTH)
        ? Promise.reject(`the arguments of ${command} nest deeper than ${MAX_ARGS_DEPTH} levels`)
        : post({ type: 'invoke', command, args: args ?? {} }),
    listen: (event, fn) => hub.listen(event, fn),
    onWindowFocus: windowFocus,
    popupMenu: async (x, y, items) => (await post({ type: 'menu', x, y, items })) as string | null,
    osName: () => os,
  };
}

/** Used when no shell is present: every command fails, no event ever arrives. */
export function createDetachedBridge(): Bridge {
  const hub = new EventHub();
  return {
    invoke: (command) => Promise.reject(`Command ${command} not found`),
    listen: (event, fn) => hub.listen(event, fn),
    onWindowFocus: () => () => {},
    popupMenu: () => Promise.resolve(null),
    osName: () => 'linux',
  };
}

let current: Bridge | null = null;

export function setBridge(bridge: Bridge): void {
  current = bridge;
}

export function bridge(): Bridge {
  if (!current) {
    const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.kelva : undefined;
    current = handler ? createWindowBridge(handler) : createDetachedBridge();
  }
  return current;
}
