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
