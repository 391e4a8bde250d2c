// Panel windows ("popout-" + a random UUID): one tab of a session panel shown on its own. A window is created
// hidden and shows itself once its page is drawn; a tab's `detachedTo` is the only record of where it is shown,
// so every way a window goes marks its tabs back first.
import {
  createWindow,
  destroyWindow,
  focusWindow,
  onCloseRequested,
  windowLabels,
  type WindowDefinition,
} from '../../core/framework';
import { isDesktop, isWindows, windowKind, windowLabel } from '../../core/window-kind';
import { isWindowInUse, setDetached, sessionPanels, tabOf, undetachAllTo, undetachWhere } from './session-panels';

export const panelWindowPrefix = 'popout-';

// This page's window; tests change it.
export const windowEnv = {
  desktop: isDesktop,
  kind: windowKind,
  label: windowLabel,
  onWindows: isWindows,
  navigate: (url: string) => location.assign(url),
  search: () => (typeof location === 'undefined' ? '' : location.search),
};

export const isPanelWindowLabel = (label: string) => label.startsWith(panelWindowPrefix) && label.length > panelWindowPrefix.length;

export function newPanelWindowLabel(): string {
  return panelWindowPrefix + crypto.randomUUID();
}

// The page with the current query plus what the panel window reads once at load.
export function panelAddress(search: string, chatId: string, tabId: string, sessionPanelId: string, label?: string): string {
  const params = new URLSearchParams(search);
  params.set('view', 'panel');
  params.set('chat', chatId);
  params.set('tab', tabId);
  params.set('session', sessionPanelId);
  if (label !== undefined) params.set('window', label);
  return `index.html?${params.toString()}`;
}

export function panelWindowDefinition(label: string, url: string, onWindows: boolean): WindowDefinition {
  return {
    label,
    url,
    title: 'QuarnOS',
    width: 1000,
    height: 720,
    minWidth: 620,
    minHeight: 420,
    center: true,
    // On Windows the page draws its own window buttons.
    decorations: !onWindows,
    visible: false,
    titleBarStyle: 'overlay',
    hiddenTitle: true,
    dragDropEnabled: false,
    trafficLightPosition: { x: 16, y: 20.5 },
  };
}

export async function openPanelWindow(sessionPanelId: string, chatId: string, tabId: string): Promise<string | null> {
  if (windowEnv.kind === 'popout') return null;
  const tab = tabOf(sessionPanelId, tabId);
  if (!tab || tab.location === 'main') return null;
  const label = newPanelWindowLabel();
  if (!windowEnv.desktop) {
    windowEnv.navigate(panelAddress(windowEnv.search(), chatId, tabId, sessionPanelId, label));
    return label;
  }
  setDetached(sessionPanelId, tabId, label);
  try {
    await createWindow(panelWindowDefinition(label, panelAddress(windowEnv.search(), chatId, tabId, sessionPanelId), windowEnv.onWindows));
  } catch (failure) {
    // The tab stays in the main window.
    if (tabOf(sessionPanelId, tabId)?.detachedTo === label) setDetached(sessionPanelId, tabId, null);
    console.warn("Couldn't open the panel window", failure);
    return null;
  }
  return label;
}

function destroyQuietly(label?: string): Promise<void> {
  return destroyWindow(label).then(
    () => undefined,
    (failure: unknown) => console.warn("Couldn't close the window", failure),
  );
}

// The panel window's "Move back": every tab it shows goes back, then the window goes.
export async function moveBack(): Promise<void> {
  const label = windowEnv.label;
  if (label === undefined) return;
  undetachAllTo(label);
  await destroyQuietly();
}

export async function closePanelWindow(label: string): Promise<void> {
  undetachAllTo(label);
  await destroyQuietly(label);
}

export async function closePanelWindowOf(sessionPanelId: string, tabId: string): Promise<void> {
  const label = tabOf(sessionPanelId, tabId)?.detachedTo;
  if (label !== undefined) await closePanelWindow(label);
}

export async function panelWindowLabels(): Promise<string[]> {
  return (await windowLabels()).filter(isPanelWindowLabel);
}

// Answers how many there were.
export async function closeAllPanelWindows(): Promise<number> {
  const labels = await panelWindowLabels();
  await Promise.all(labels.map(closePanelWindow));
  return labels.length;
}

export async function closeIfUnused(label: string): Promise<void> {
  if (!isWindowInUse(label)) await destroyQuietly(label);
}

export function focusPanelWindow(label: string): Promise<void> {
  return focusWindow(label).then(
    () => undefined,
    (failure: unknown) => console.warn("Couldn't focus the window", failure),
  );
}

// The main window at start: tabs marked as shown in windows that are gone (after a crash) come back.
export async function clearStaleDetached(): Promise<void> {
  const open = new Set(await windowLabels());
  undetachWhere((label) => !open.has(label));
}

// A panel window asked by the system to close returns its tabs first.
export function followCloseRequests(): Promise<() => void> {
  return onCloseRequested(() => void moveBack());
}

export { sessionPanels };
