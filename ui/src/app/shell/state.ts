// The main window's shell state: its tab store wired to the session's current workspace, the shell's toggles, and
// the workstation start and stop requests this window has sent (read by the entries, written by the power screen).
import { createStore } from '../../base/store';
import { onOrganizationStoresReset } from '../session/hooks';
import { chooseWorkspace } from '../session/session';
import { appStore } from '../session/stores';
import { createTabStore } from './tabs';

export const tabs = createTabStore({
  currentWorkspace: () => {
    const s = appStore.get();
    return s.phase === 'signed_in' ? s.workspaceId : null;
  },
  chooseWorkspace,
});

export type ShellToggles = {
  isSidebarOpen: boolean;
  isSearchOpen: boolean;
  isWorkspaceSwitcherOpen: boolean;
  // The settings screen's open section (a settings section's identifier), null while it is closed.
  settings: string | null;
  overviewTab: 'board' | 'workspaces';
};

export const shellToggles = createStore<ShellToggles>({
  isSidebarOpen: true,
  isSearchOpen: false,
  isWorkspaceSwitcherOpen: false,
  settings: null,
  overviewTab: 'board',
});

export type StartRequest = { kind: 'requesting' | 'accepted'; error: null } | { kind: 'failed'; error: string };
export type StopRequest =
  | { kind: 'requesting' | 'checking'; message: null }
  | { kind: 'uncertain'; message: string };

export const powerRequests = createStore<{
  starts: Record<string, StartRequest>;
  stops: Record<string, StopRequest>;
}>({ starts: {}, stops: {} });

export function startPending(workstationId: string | null): boolean {
  if (workstationId === null) return false;
  const kind = powerRequests.get().starts[workstationId]?.kind;
  return kind === 'requesting' || kind === 'accepted';
}

// The overview's workspace list: what "Switch workspace" and "All workspaces" open.
export function openWorkspaceList(): void {
  shellToggles.set({ overviewTab: 'workspaces', isWorkspaceSwitcherOpen: false, settings: null });
  tabs.openOverview();
}

export function openSettings(section: string): void {
  shellToggles.set({ settings: section, isSearchOpen: false, isWorkspaceSwitcherOpen: false });
}

// An empty current workspace (sign-out, another organization) starts the window's places afresh.
let lastWorkspace: string | null = null;
appStore.subscribe(() => {
  const s = appStore.get();
  const now = s.phase === 'signed_in' ? s.workspaceId : null;
  if (now === null && lastWorkspace !== null) tabs.reset();
  lastWorkspace = now;
});
onOrganizationStoresReset(() => {
  tabs.reset();
  powerRequests.set({ starts: {}, stops: {} });
});
