// The places the features contribute to, and the only way the shell learns of them: the shell renders what these
// registries hold and never imports a feature. Each feature's index.ts adds its entries once, when main.tsx loads it.
import type { ComponentType } from 'react';

import { createRegistry } from '../base/registry';
import type { Checkout } from './checkout/keys';
import { commandRegistry, type Command } from './commands/registry';
import type { Route, RouteKind } from './shell/routes';
import type { PanelTab as PanelTabRecord } from './windows/session-panels';

// The view the content area shows for a route kind (registered under the kind's name).
export type RouteView = { View: ComponentType<{ route: Route }> };

// A command of the palette and the keys (app/commands/registry.ts): listed while `available` says so. The shell
// runs some by their fixed identifiers (`workstation.start`, `workstation.stop`) from its own placeholders.
export type PaletteCommand = Omit<Command, 'id'>;

// A section of the settings screen, under its group ("Workstation", "Personal"; none for the overview).
export type SettingsSection = { title: string; order: number; group?: string; View: ComponentType };

// A kind of tab of the session panel, with the view of one tab: `shown` while it is the visible tab (every tab
// the panel shows stays mounted), `checkout` the discussion's checkout the panel belongs to. `Label` draws the tab's
// label (an "Edited" dot, a count) when the kind has more to say than its title.
export type PanelTabProps = { panelId: string; tab: PanelTabRecord; checkout: DiscussionCheckout; shown: boolean };
export type PanelKind = {
  title: string;
  View: ComponentType<PanelTabProps>;
  Label?: ComponentType<{ panelId: string; tab: PanelTabRecord }>;
};

// A discussion's checkout as its panel and explorer need it; `summary` changes whenever the discussion's checkout
// summary does, `finishedTools` counts the finished tool calls of its transcript (either change refreshes the
// explorer's reads), `delegate` marks a discussion that is another's delegate.
export type DiscussionCheckout = Checkout & {
  panelId: string;
  summary: string;
  finishedTools: number;
  delegate: boolean;
  mainCheckout: boolean;
  archived: boolean;
};
// A hook that reads a discussion's checkout (null while it isn't known).
export type CheckoutSource = { useCheckout: (chatId: string) => DiscussionCheckout | null };

// Something the shell draws beside the content of a route (the session panel beside a discussion).
export type RouteAside = { order: number; View: ComponentType<{ route: Route }> };

// A tab of the workstation page, lowest order first; `useCount` gives the number its title shows (null: none), and
// `useOffered` whether the page offers it now.
export type WorkstationTab = {
  title: string;
  order: number;
  View: ComponentType<{ workstationId: string }>;
  useCount?: (workstationId: string) => number | null;
  useOffered?: (workstationId: string) => boolean;
};

// A kind of desktop notification: what opening one does with its payload.
export type NotificationKind = { open: (payload: unknown) => void };

// Something drawn by the shell of the main window in one of its places, lowest order first: over the whole shell
// (a power screen, a dialog), among the sidebar's cards, or in the sidebar's footer.
export type Placed = { order: number; View: ComponentType };

// Work that runs for the life of the main window's shell (the update service, link handling); returns its stop.
export type ShellService = { start: () => () => void };

// A discussion as the overview's board shows it.
export type BoardLane = 'working' | 'needs_you' | 'failed' | 'unread' | 'review' | 'done';
export type BoardCard = {
  id: string;
  workspaceId: string;
  title: string;
  lane: BoardLane;
  updatedAt: number;
  open: () => void;
};
// A hook that reads the cards of every running workstation of the member.
export type BoardSource = { useCards: () => readonly BoardCard[] };

// What stopping a workstation would end (its running discussions and the terminals open in their panels), and
// how many sessions are still working anywhere (an update's "Restart when idle" waits for none).
export type Workload = {
  count: (workstationId: string) => { runningChats: number; terminals: number };
  working?: () => number;
};

// What a feature does as the window's workstation connection comes and goes. `attached`: its steps of an attach,
// once the agent answered (with its report), awaited in the order the hooks were added; `current` says whether
// this attach still counts, and a step checks it after every wait; a failure fails the attach. `reconnected`:
// the connection is back after a loss; it reloads what it shows (a failure is the member's toast), or answers
// "attach" when it never loaded and wants a whole attach. `detached`: the window stops following the workstation.
export type WorkstationHook = {
  attached(workstationId: string, agentReport: unknown, current: () => boolean): Promise<void> | void;
  reconnected?(workstationId: string): Promise<'attach' | void> | void;
  detached?(): void;
};

// What a feature adds to a tab of its routes: a better label than the route's own (a discussion's title), and the
// entries of the tab's menu. Both are hooks, called for every tab the strip shows.
export type TabMenuEntry = { id: string; label: string; disabled?: boolean; run: () => void };
export type TabExtras = {
  useLabel?: (route: Route) => string | null;
  useMenu?: (route: Route) => readonly TabMenuEntry[];
};

// An action drawn under a code block of a discussion's answer (the terminals' Run), lowest order first: under the
// blocks whose language it `offers` (the shell languages when it doesn't say).
export type ShellBlockProps = { code: string; language: string; discussionId: string; workstationId: string | null };
export type ShellBlockAction = { order: number; offers?: (language: string) => boolean; View: ComponentType<ShellBlockProps> };

export const contributions = {
  routes: createRegistry<RouteView>('routes'),
  // Commands by owner: `register(owner, commands)` while a view is shown, `add(id, command)` for a feature's life.
  commands: commandRegistry,
  settingsSections: createRegistry<SettingsSection>('settings sections'),
  panelKinds: createRegistry<PanelKind>('session panel kinds'),
  notificationKinds: createRegistry<NotificationKind>('notification kinds'),
  overlays: createRegistry<Placed>('shell overlays'),
  sidebarCards: createRegistry<Placed>('sidebar cards'),
  sidebarFooter: createRegistry<Placed>('sidebar footer'),
  services: createRegistry<ShellService>('shell services'),
  boardSources: createRegistry<BoardSource>('board sources'),
  workloads: createRegistry<Workload>('workloads'),
  // The overview's board: the discussions' lanes when that feature is loaded.
  overviewBoards: createRegistry<Placed>('overview boards'),
  workstationHooks: createRegistry<WorkstationHook>('workstation hooks'),
  checkoutSources: createRegistry<CheckoutSource>('checkout sources'),
  routeAsides: createRegistry<RouteAside>('route asides'),
  workstationTabs: createRegistry<WorkstationTab>('workstation page tabs'),
  tabExtras: createRegistry<TabExtras>('tab extras'),
  shellBlockActions: createRegistry<ShellBlockAction>('shell block actions'),
};

export function routeView(kind: RouteKind): RouteView | undefined {
  return contributions.routes.get(kind);
}

// Runs a registered command by its identifier; false when none is registered or it isn't available now.
export function runCommand(id: string): boolean {
  const command = commandRegistry.get(id);
  if (!command || !commandRegistry.isAvailable(command)) return false;
  command.run();
  return true;
}
