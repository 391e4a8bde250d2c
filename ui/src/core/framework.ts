// The framework's own window and event commands that the interface uses.
import { callCore, listenCore, type BridgeArgs } from './call';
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

export type WindowDefinition = BridgeArgs<'window.create'>;

export function createWindow(definition: WindowDefinition): Promise<unknown> {
  return callCore('window.create', definition);
}

// Without a label, the calling window.
export function destroyWindow(label?: string): Promise<unknown> {
  return callCore('window.destroy', label === undefined ? {} : { label });
}

export function focusWindow(label: string): Promise<unknown> {
  return callCore('window.set_focus', { label });
}

export function windowLabels(): Promise<string[]> {
  // The answer was checked against its declared shape on the way in.
  return callCore('window.get_all_windows') as Promise<string[]>;
}

// Sent to the pages of every window of the interface (the core's own listeners never see it).
export function emitToWindows(event: string, payload: unknown): Promise<unknown> {
  return callCore('event.emit', { event, payload });
}

// Listening makes the framework leave the window's close button to the page.
export function onCloseRequested(handler: () => void): Promise<Unlisten> {
  return listenCore('window:close-requested', () => handler());
}
