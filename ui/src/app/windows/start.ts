// What each kind of window does about the others once it starts: the main window takes charge of the panel
// windows of an organization switch and clears marks of windows that are gone; a panel window follows the main
// window's switches and returns its tabs when closed.
import { noPanelWindows, setPanelWindows } from '../session/hooks';
import { mainWindowPanels, followMainWindow } from './organization-switch';
import { clearStaleDetached, followCloseRequests, windowEnv } from './panel-windows';

export function startWindows(): () => void {
  if (!windowEnv.desktop) return () => {};
  const stops: Promise<() => void>[] = [];
  if (windowEnv.kind === 'main') {
    setPanelWindows(mainWindowPanels);
    clearStaleDetached().catch((failure: unknown) => console.warn("Couldn't list the windows", failure));
  } else if (windowEnv.kind === 'popout') {
    stops.push(followMainWindow(), followCloseRequests());
  }
  return () => {
    for (const stop of stops) void stop.then((f) => f());
    if (windowEnv.kind === 'main') setPanelWindows(noPanelWindows);
  };
}
