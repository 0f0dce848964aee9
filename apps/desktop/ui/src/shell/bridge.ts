// The one channel between the UI and the native shell.
//
// In the window, the shell registers a script-message handler named "kelva" that
// answers every posted message with the JSON text of {ok: true, value} or
// {ok: false, error} (one string, parsed here: the cheapest way across to the page),
// and delivers events by calling window.__kelva.emit(name, payload) with the payload
// as a JSON argument. Unit tests install an in-memory bridge with setBridge().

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
  /** Resolves with the JSON text of the reply. */
  postMessage(message: unknown): Promise<string>;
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
      text = await handler.postMessage(message);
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
    invoke: (command, args) => post({ type: 'invoke', command, args: args ?? {} }),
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
