// The explorer's memory per session panel: folders created here that are still empty, and the expanded folders.
import { createStore, useStore } from '../../base/store';

function perPanel() {
  const store = createStore<{ byPanel: Record<string, readonly string[]> }>({ byPanel: {} });
  const none: readonly string[] = [];
  const of = (panelId: string) => store.get().byPanel[panelId] ?? none;
  const write = (panelId: string, list: readonly string[]) => store.set((s) => ({ byPanel: { ...s.byPanel, [panelId]: list } }));
  return {
    store,
    of,
    write,
    use: (panelId: string) => useStore(store, (s) => s.byPanel[panelId] ?? none),
  };
}

const created = perPanel();
export const createdFolders = {
  use: created.use,
  add: (panelId: string, folder: string) => created.write(panelId, [...created.of(panelId).filter((f) => f !== folder), folder]),
  remove: (panelId: string, path: string) => created.write(panelId, created.of(panelId).filter((f) => f !== `${path}/` && !f.startsWith(`${path}/`))),
  move: (panelId: string, from: string, to: string) =>
    created.write(panelId, created.of(panelId).map((f) => (f === `${from}/` || f.startsWith(`${from}/`) ? to + f.slice(from.length) : f))),
};

const expanded = perPanel();
export const expandedFolders = {
  use: expanded.use,
  toggle: (panelId: string, path: string) => {
    const list = expanded.of(panelId);
    expanded.write(panelId, list.includes(path) ? list.filter((p) => p !== path) : [...list, path]);
  },
  expand: (panelId: string, paths: readonly string[]) => expanded.write(panelId, [...new Set([...expanded.of(panelId), ...paths])]),
  clear: (panelId: string) => expanded.write(panelId, []),
};
