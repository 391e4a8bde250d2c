// The shell's commands and the current workspace's, registered while the shell is shown: the palette, the
// overview, history, tabs, the sidebar, settings and the switcher; the workspace's sections and one "Switch to"
// per other workspace.
import { useEffect } from 'react';

import { commandRegistry, type Command } from '../commands/registry';
import { fixedCommand } from '../commands/table';
import { defaultRoute, type Section } from './routes';
import { openSettings, shellToggles, tabs } from './state';
import { shellTexts as t } from './texts';
import type { WorkspaceEntry } from './useEntries';

const onTab = () => !tabs.store.get().isOverviewOpen && tabs.activeTab() !== null;

export const shellCommands: readonly Command[] = [
  fixedCommand('palette.open', () => shellToggles.set((s) => ({ isSearchOpen: !s.isSearchOpen }))),
  fixedCommand('home.open', () => tabs.openOverview()),
  fixedCommand('history.back', () => tabs.goBack(), () => tabs.canGo('back')),
  fixedCommand('history.forward', () => tabs.goForward(), () => tabs.canGo('forward')),
  fixedCommand('tab.new', () => tabs.newTab()),
  fixedCommand(
    'tab.close',
    () => {
      const tab = tabs.activeTab();
      if (tab) tabs.closeTab(tab.id);
    },
    onTab,
  ),
  fixedCommand('tab.reopen-closed', () => tabs.reopenClosedTab(), () => tabs.store.get().recentlyClosed.length > 0),
  fixedCommand('view.sidebar', () => shellToggles.set((s) => ({ isSidebarOpen: !s.isSidebarOpen }))),
  fixedCommand('app.settings', () => openSettings('overview')),
  fixedCommand('workspace.switch', () => shellToggles.set((s) => ({ isWorkspaceSwitcherOpen: !s.isWorkspaceSwitcherOpen }))),
];

// The section's tab the member last had, else a tab of its default route.
function showSection(workspaceId: string, section: Section): void {
  const s = tabs.store.get();
  const id = s.activeTabBySection[`${workspaceId}:${section}`];
  if (id && s.tabs.some((t) => t.id === id)) tabs.activateTab(id);
  else tabs.openRoute(defaultRoute(section, workspaceId));
}

export function workspaceCommands(current: WorkspaceEntry | null, entries: readonly WorkspaceEntry[]): Command[] {
  const list: Command[] = [];
  if (current) {
    const id = current.workspace.id;
    list.push(
      fixedCommand('section.sessions', () => showSection(id, 'chats')),
      fixedCommand('section.workstation', () => showSection(id, 'workstation')),
    );
  }
  for (const e of entries) {
    if (e.workspace.id === current?.workspace.id) continue;
    list.push({
      id: `workspace.open.${e.workspace.id}`,
      title: t.switchTo(e.workspace.name),
      group: 'Go',
      keywords: e.workspace.slug,
      run: () => {
        tabs.switchWorkspace(e.workspace.id);
        shellToggles.set({ isSidebarOpen: true });
      },
    });
  }
  return list;
}

export function useShellCommands(current: WorkspaceEntry | null, entries: readonly WorkspaceEntry[]): void {
  useEffect(() => commandRegistry.register('shell', shellCommands), []);
  // The list changes with the workspaces only, not with every refresh of their states.
  const key = `${current?.workspace.id}|${entries.map((e) => `${e.workspace.id}:${e.workspace.name}:${e.workspace.slug}`).join(',')}`;
  useEffect(() => commandRegistry.register('workspace', workspaceCommands(current, entries)), [key]);
}
