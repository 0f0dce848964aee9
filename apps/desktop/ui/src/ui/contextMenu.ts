// Replaces the web view's own context menu with a native one holding "Copy".
import type { Bridge } from '../shell/bridge';
import { logFailure } from '../shell/logger';

export function copyTextFor(target: EventTarget | null, selection: string): string {
  const trimmed = selection.trim();
  if (trimmed) return trimmed;
  return target instanceof HTMLElement ? target.innerText : '';
}

function selectedText(): string {
  const active = document.activeElement;
  if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
    const { selectionStart, selectionEnd, value } = active;
    if (selectionStart !== null && selectionEnd !== null && selectionEnd > selectionStart) {
      return value.slice(selectionStart, selectionEnd);
    }
  }
  return window.getSelection()?.toString() ?? '';
}

export function installContextMenu(bridge: Bridge, copyLabel: () => string): () => void {
  const handler = (event: MouseEvent) => {
    event.preventDefault();
    const text = copyTextFor(event.target, selectedText());
    bridge
      .popupMenu(event.clientX, event.clientY, [{ id: 'copy', label: copyLabel() }])
      .then((choice) => {
        if (choice === 'copy' && text) return navigator.clipboard.writeText(text);
      })
      .catch(logFailure('context_menu_failed'));
  };
  document.addEventListener('contextmenu', handler);
  return () => document.removeEventListener('contextmenu', handler);
}
