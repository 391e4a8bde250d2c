// The framework's own window commands that the interface uses.
import { callCore, listenCore } from './call';
import type { Unlisten } from './host';

export function showWindow(label?: string): Promise<unknown> {
  return callCore('window.show', label === undefined ? {} : { label });
}

export function onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten> {
  return listenCore<boolean>('window:focus-changed', (focused) => handler(focused === true));
}

// No window effects and the system's window theme.
export async function clearWindowLook(): Promise<void> {
  await callCore('window.set_effects', { effects: null });
  await callCore('window.set_theme', { theme: null });
}
