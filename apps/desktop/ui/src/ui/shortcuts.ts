// Keyboard shortcuts: the command modifier is Ctrl on Windows and Meta elsewhere;
// auto-repeats never fire; the key must equal the event's key exactly.
import { useEffect, useRef } from 'react';
import { bridge } from '../shell/bridge';

export interface Shortcut {
  key: string;
  enabled: boolean;
  mod: boolean;
  handler: (event: KeyboardEvent) => void;
}

export function commandModifierHeld(event: KeyboardEvent, os: string): boolean {
  return os === 'windows' ? event.ctrlKey : event.metaKey;
}

export function matches(shortcut: Omit<Shortcut, 'handler'>, event: KeyboardEvent, os: string): boolean {
  if (!shortcut.enabled || event.repeat || event.key !== shortcut.key) return false;
  return shortcut.mod ? commandModifierHeld(event, os) : true;
}

// Non-repeated key presses of the page so far, counted before any other listener sees
// them. A control dealt during a press can tell a later press from that same one, whose
// keyboard activation may reach it long after (on a busy machine).
let presses = 0;
if (typeof window !== 'undefined') {
  window.addEventListener(
    'keydown',
    (event) => {
      if (!event.repeat) presses++;
    },
    { capture: true },
  );
}
export function keyPresses(): number {
  return presses;
}

export function useShortcut(shortcut: Shortcut): void {
  const ref = useRef(shortcut);
  ref.current = shortcut;
  useEffect(() => {
    const os = bridge().osName();
    const onKey = (event: KeyboardEvent) => {
      if (matches(ref.current, event, os)) ref.current.handler(event);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** The shortcut hint shown for the command modifier. */
export function modifierHint(os: string): string {
  if (os === 'windows') return 'Ctrl+';
  if (os === 'linux') return 'Super+';
  return '⌘';
}

/** True when a key event belongs to a focused control that acts on the key itself. */
export function onControl(event: KeyboardEvent): boolean {
  const el = event.target as Element | null;
  return (
    !!el &&
    typeof el.closest === 'function' &&
    el.closest('button, input:not([type="radio"]), textarea, select, a[href]') !== null
  );
}
