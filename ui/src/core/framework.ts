// The framework's own window and event commands that the interface uses.
import { callCore, type BridgeArgs } from './call';
import { listenCore } from './events';
import { coreHost, type Unlisten } from './host';

export function showWindow(label?: string): Promise<unknown> {
  return callCore('window.show', label === undefined ? {} : { label });
}

export function onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten> {
  return listenCore('window:focus-changed', handler);
}

// The window's unread count on the desktop's launcher (0 clears it).
export function setBadgeCount(count: number): Promise<unknown> {
  return callCore('window.set_badge_count', { count });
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

// A message another window's page sent with `emitToWindows`: named and shaped by the interface itself, so the
// listener reads the payload with its own schema.
export async function listenWindows(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const host = coreHost();
  if (!host) return () => {};
  const stop = await host.listen(event, (e) => handler(e.payload));
  return () => {
    void stop();
  };
}

// Listening makes the framework leave the window's close button to the page.
export function onCloseRequested(handler: () => void): Promise<Unlisten> {
  return listenCore('window:close-requested', () => handler());
}

export function appVersion(): Promise<string> {
  return callCore('app.version') as Promise<string>;
}

export type UpdateFound = { version: string; currentVersion: string; date: string | null; body: string | null };
export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

// The framework's updater: the check sends the headers with its manifest request; the download reports on
// "updater:progress" while it runs and succeeds only once the package's signature is verified.
export const updater = {
  check: (headers: Record<string, string>) => callCore('updater.check', { headers }) as Promise<UpdateFound | null>,
  async download(onEvent: (e: DownloadEvent) => void): Promise<void> {
    const stop = await listenCore('updater:progress', (e) => onEvent(e as DownloadEvent));
    try {
      await callCore('updater.download', {});
    } finally {
      stop();
    }
  },
  install: (restartAfterInstall: boolean) => callCore('updater.install', { restartAfterInstall }).then(() => undefined),
};
