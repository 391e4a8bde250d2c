// The session panels of every discussion's checkout, kept in local storage and shared by all windows: a tab's
// `detachedTo` (the label of the panel window showing it) is the only link between a tab and its window.
import { z } from 'zod';

import { persistedStore, withNewest } from '../../state/persisted';
import { storageKeys } from '../../state/storage-keys';

const tabKinds = ['files', 'search', 'terminal', 'changes', 'checks', 'previews', 'processes', 'database', 'agents', 'task'] as const;

const tabSchema = z
  .object({
    id: z.string().min(1),
    // Kinds of earlier versions are read as agents.
    kind: z.preprocess((k) => (k === 'delegates' || k === 'background' ? 'agents' : k), z.enum(tabKinds)),
    target: z.string().optional(),
    name: z.string().optional(),
    detachedTo: z.string().optional(),
    location: z.literal('main').optional(),
    chatId: z.string().optional(),
  })
  .passthrough();
export type PanelTab = z.infer<typeof tabSchema>;

const panelSchema = z.object({
  tabs: z.array(tabSchema),
  activeId: z.string().nullable(),
  visited: z.array(z.string()),
});
export type Panel = z.infer<typeof panelSchema>;

const viewSchema = z.enum(['closed', 'open', 'expanded']);

const stateSchema = z.object({
  panels: z.record(panelSchema),
  views: z.record(viewSchema),
  chosenWidthPx: z.number().nullable(),
});
export type SessionPanelsState = z.infer<typeof stateSchema>;

export const panelLimit = 200;

export const sessionPanels = persistedStore<SessionPanelsState>({
  key: storageKeys.sessionPanels,
  version: 2,
  // Its input differs from its output only by the old tab kinds it renames.
  schema: stateSchema.partial() as unknown as z.ZodType<Partial<SessionPanelsState>>,
  defaults: { panels: {}, views: {}, chosenWidthPx: null },
  bounds: { panels: panelLimit, views: panelLimit },
  followOtherWindows: true,
});

export function panelOf(panelId: string): Panel | undefined {
  return sessionPanels.get().panels[panelId];
}

export function tabOf(panelId: string, tabId: string): PanelTab | undefined {
  return panelOf(panelId)?.tabs.find((t) => t.id === tabId);
}

function withoutDetached(tab: PanelTab): PanelTab {
  const { detachedTo: _dropped, ...rest } = tab;
  return rest;
}

// Marks one tab as shown in the window `label`, or (null) back in its panel.
export function setDetached(panelId: string, tabId: string, label: string | null): void {
  sessionPanels.set((s) => {
    const panel = s.panels[panelId];
    if (!panel) return {};
    const tabs = panel.tabs.map((t) =>
      t.id !== tabId ? t : label === null ? withoutDetached(t) : { ...t, detachedTo: label },
    );
    return { panels: withNewest(s.panels, panelId, { ...panel, tabs }, panelLimit) };
  });
}

// Every tab of every panel whose window is one of `labels` (or, with a test, any window it picks) goes back.
export function undetachWhere(isGone: (label: string) => boolean): void {
  sessionPanels.set((s) => {
    let changed = false;
    const panels = Object.fromEntries(
      Object.entries(s.panels).map(([id, panel]) => {
        if (!panel.tabs.some((t) => t.detachedTo !== undefined && isGone(t.detachedTo))) return [id, panel];
        changed = true;
        const tabs = panel.tabs.map((t) => (t.detachedTo !== undefined && isGone(t.detachedTo) ? withoutDetached(t) : t));
        return [id, { ...panel, tabs }];
      }),
    );
    return changed ? { panels } : {};
  });
}

export function undetachAllTo(label: string): void {
  undetachWhere((l) => l === label);
}

export function isWindowInUse(label: string): boolean {
  return Object.values(sessionPanels.get().panels).some((p) => p.tabs.some((t) => t.detachedTo === label));
}

export function tabsDetachedTo(label: string): { panelId: string; tab: PanelTab }[] {
  return Object.entries(sessionPanels.get().panels).flatMap(([panelId, p]) =>
    p.tabs.filter((t) => t.detachedTo === label).map((tab) => ({ panelId, tab })),
  );
}

// The panel of a discussion's checkout: the workstation, ":", and the session key.
export function panelIdOf(workstationId: string, d: { id: string; sessionId?: string; project: string; worktree?: string }): string {
  const key = d.sessionId ?? (d.worktree ? `${d.project}/${d.worktree}` : d.id);
  return `${workstationId}:${key}`;
}

export type PanelView = z.infer<typeof viewSchema>;
export type ViewEvent = 'toggle' | 'show' | 'hide' | 'toggle_expanded' | 'last_tab_closed' | 'chat_selected';

const transitions: Record<PanelView, Record<ViewEvent, PanelView>> = {
  closed: { toggle: 'open', show: 'open', hide: 'closed', toggle_expanded: 'closed', last_tab_closed: 'closed', chat_selected: 'closed' },
  open: { toggle: 'closed', show: 'open', hide: 'closed', toggle_expanded: 'expanded', last_tab_closed: 'closed', chat_selected: 'open' },
  expanded: { toggle: 'closed', show: 'expanded', hide: 'closed', toggle_expanded: 'open', last_tab_closed: 'closed', chat_selected: 'open' },
};

export function nextView(view: PanelView, event: ViewEvent): PanelView {
  return transitions[view][event];
}

export function viewOf(panelId: string): PanelView {
  return sessionPanels.get().views[panelId] ?? 'closed';
}

export function sendView(panelId: string, event: ViewEvent): void {
  const next = nextView(viewOf(panelId), event);
  if (next === viewOf(panelId) && sessionPanels.get().views[panelId] !== undefined) return;
  sessionPanels.set((s) => ({ views: withNewest(s.views, panelId, next, panelLimit) }));
}

export type TabKind = PanelTab['kind'];
export const panelTabKinds: readonly TabKind[] = tabKinds;
const singleKinds: readonly TabKind[] = ['search', 'changes', 'checks', 'database', 'agents', 'task'];
const targetKinds: readonly TabKind[] = ['previews', 'processes', 'files'];

const emptyPanel = (): Panel => ({ tabs: [], activeId: null, visited: [] });

function writePanel(panelId: string, change: (p: Panel) => Panel): void {
  sessionPanels.set((s) => ({ panels: withNewest(s.panels, panelId, change(s.panels[panelId] ?? emptyPanel()), panelLimit) }));
}

function activated(p: Panel, tabId: string): Panel {
  return { ...p, activeId: tabId, visited: [...p.visited.filter((id) => id !== tabId), tabId] };
}

// Tabs the panel itself shows: not in a panel window, not in the main area.
export const inPanel = (t: PanelTab) => t.detachedTo === undefined && t.location !== 'main';

export function activateTab(panelId: string, tabId: string): void {
  writePanel(panelId, (p) => (p.tabs.some((t) => t.id === tabId) ? activated(p, tabId) : p));
}

// The tab a kind (with its target) opens in this panel: an existing one to activate, or null for a new one.
export function reusedTab(p: Panel, kind: TabKind, target?: string): PanelTab | null {
  if (singleKinds.includes(kind)) return p.tabs.find((t) => t.kind === kind) ?? null;
  if (target !== undefined && targetKinds.includes(kind)) return p.tabs.find((t) => t.kind === kind && t.target === target) ?? null;
  return null;
}

export const tabIds = { next: (): string => crypto.randomUUID() };

// Opens a tab of a kind (reusing as the kinds say), then shows the panel; answers the tab's id.
export function openTab(panelId: string, kind: TabKind, extra: { target?: string; name?: string; chatId?: string } = {}): string {
  const p = panelOf(panelId) ?? emptyPanel();
  const reused = reusedTab(p, kind, extra.target);
  const id = reused?.id ?? tabIds.next();
  writePanel(panelId, (panel) => {
    if (reused) return activated(panel, id);
    const tab: PanelTab = { id, kind };
    if (extra.target !== undefined) tab.target = extra.target;
    if (extra.name !== undefined) tab.name = extra.name;
    if (extra.chatId !== undefined) tab.chatId = extra.chatId;
    return activated({ ...panel, tabs: [...panel.tabs, tab] }, id);
  });
  sendView(panelId, 'show');
  return id;
}

// Opens a file: the files tab showing that path, else the first files tab (retargeted), else a new one.
export function openFileTab(panelId: string, path: string, chatId?: string): string {
  const p = panelOf(panelId) ?? emptyPanel();
  const same = p.tabs.find((t) => t.kind === 'files' && t.target === path);
  if (same) return openTab(panelId, 'files', { target: path });
  const first = p.tabs.find((t) => t.kind === 'files' && inPanel(t));
  if (first) {
    writePanel(panelId, (panel) => activated({ ...panel, tabs: panel.tabs.map((t) => (t.id === first.id ? { ...t, target: path } : t)) }, first.id));
    sendView(panelId, 'show');
    return first.id;
  }
  return openTab(panelId, 'files', { target: path, ...(chatId ? { chatId } : {}) });
}

export function retargetTab(panelId: string, tabId: string, target: string): void {
  writePanel(panelId, (p) => ({ ...p, tabs: p.tabs.map((t) => (t.id === tabId ? { ...t, target } : t)) }));
}

// Replaces a tab's own fields (a kind's extras among them); `undefined` removes one.
export function patchTab(panelId: string, tabId: string, patch: Partial<PanelTab>): void {
  writePanel(panelId, (p) => ({
    ...p,
    tabs: p.tabs.map((t) => (t.id !== tabId ? t : (Object.fromEntries(Object.entries({ ...t, ...patch }).filter(([, v]) => v !== undefined)) as PanelTab))),
  }));
}

export function renameTab(panelId: string, tabId: string, name: string): void {
  const trimmed = name.trim();
  if (!trimmed) return;
  writePanel(panelId, (p) => ({ ...p, tabs: p.tabs.map((t) => (t.id === tabId ? { ...t, name: trimmed } : t)) }));
}

// Toggling a kind: hides the panel when it shows that kind; else activates the first such tab the panel shows;
// else opens a new one.
export function toggleKind(panelId: string, kind: TabKind, chatId?: string): void {
  const p = panelOf(panelId) ?? emptyPanel();
  const shown = viewOf(panelId) !== 'closed';
  const active = p.tabs.find((t) => t.id === p.activeId);
  if (shown && active?.kind === kind && inPanel(active)) {
    sendView(panelId, 'hide');
    return;
  }
  const first = p.tabs.find((t) => t.kind === kind && inPanel(t));
  if (first) {
    activateTab(panelId, first.id);
    sendView(panelId, 'show');
    return;
  }
  openTab(panelId, kind, chatId ? { chatId } : {});
}

// A tab's own say before it closes (a terminal whose remote end couldn't be stopped refuses).
export type CloseHook = () => boolean | Promise<boolean>;
const closeHooks = new Map<string, CloseHook>();
export function setCloseHook(tabId: string, hook: CloseHook): () => void {
  closeHooks.set(tabId, hook);
  return () => {
    if (closeHooks.get(tabId) === hook) closeHooks.delete(tabId);
  };
}

// The panel after a tab is gone: `visited` keeps only remaining tabs, and an active tab that went makes the last
// visited remaining panel tab active, else the first panel tab, else none.
export function withoutTab(p: Panel, tabId: string): Panel {
  const tabs = p.tabs.filter((t) => t.id !== tabId);
  const ids = new Set(tabs.map((t) => t.id));
  const visited = p.visited.filter((id) => ids.has(id));
  if (p.activeId !== tabId) return { tabs, activeId: p.activeId, visited };
  const shown = new Set(tabs.filter(inPanel).map((t) => t.id));
  const last = [...visited].reverse().find((id) => shown.has(id));
  return { tabs, activeId: last ?? tabs.find(inPanel)?.id ?? null, visited };
}

// Told of a closed files tab with its path (the frame's recently closed places); set by the shell.
export const panelClosing = { rememberFile: (_panelId: string, _tab: PanelTab) => {} };

// Closes a tab unless its hook refuses; answers whether it closed.
export async function closeTab(panelId: string, tabId: string): Promise<boolean> {
  const tab = tabOf(panelId, tabId);
  if (!tab) return false;
  const hook = closeHooks.get(tabId);
  if (hook && !(await hook())) return false;
  closeHooks.delete(tabId);
  if (!tabOf(panelId, tabId)) return false;
  writePanel(panelId, (p) => withoutTab(p, tabId));
  if (tab.kind === 'files' && tab.target !== undefined) panelClosing.rememberFile(panelId, tab);
  if (!(panelOf(panelId)?.tabs ?? []).some(inPanel)) sendView(panelId, 'last_tab_closed');
  return true;
}

export const panelWidth = { min: 360, keep: 300, gutter: 14, step: 24 };

// The panel's limits and shown width in a row `rowPx` wide: R is the row less 14 px, the maximum max(360, R − 300),
// the default R / 4; a chosen width is clamped the same way; expanded takes the whole row.
export function panelWidths(rowPx: number, chosen: number | null, expanded: boolean): { min: number; max: number; fallback: number; shown: number } {
  const r = rowPx - panelWidth.gutter;
  const max = Math.max(panelWidth.min, r - panelWidth.keep);
  const clamp = (w: number) => Math.min(max, Math.max(panelWidth.min, w));
  const fallback = clamp(r / 4);
  return { min: panelWidth.min, max, fallback, shown: expanded ? rowPx : chosen === null ? fallback : clamp(chosen) };
}

export function chooseWidth(px: number | null): void {
  sessionPanels.set({ chosenWidthPx: px });
}

// The launcher: the panel shows it while no tab is active.
export function showLauncher(panelId: string): void {
  writePanel(panelId, (p) => ({ ...p, activeId: null }));
  sendView(panelId, 'show');
}

// Asks the search tab of a panel to show its replace field (the search feature keeps the choice).
export const searchRequests = { showReplace: (_panelId: string) => {}, showSymbols: (_panelId: string) => {} };
export function showReplace(panelId: string): void {
  searchRequests.showReplace(panelId);
}
export function showSymbols(panelId: string): void {
  searchRequests.showSymbols(panelId);
}
