// The member's open edits of checkout files, per session panel and path (memory only): the member's text and the
// disk version it started from. Saving is guarded by that version's hash, so an edit never overwrites a change the
// agent made meanwhile.
import { createStore } from '../../base/store';

export type DiskBase = { text: string; hash: string | null };
export type Edit = { text: string; base: DiskBase };
export type DisplayState = 'following_disk' | 'edited' | 'changed_on_disk';

export const editStore = createStore<{ byPanel: Record<string, Record<string, Edit>> }>({ byPanel: {} });

export function editOf(panelId: string, path: string): Edit | undefined {
  return editStore.get().byPanel[panelId]?.[path];
}

function writePanel(panelId: string, change: (edits: Record<string, Edit>) => Record<string, Edit>): void {
  editStore.set((s) => ({ byPanel: { ...s.byPanel, [panelId]: change(s.byPanel[panelId] ?? {}) } }));
}

// Records the member's text against `base` (the disk version current when the edit began); an edit equal to its
// base is removed.
export function setEdit(panelId: string, path: string, text: string, base: DiskBase): void {
  const before = editOf(panelId, path);
  const from = before?.base ?? base;
  writePanel(panelId, (edits) => {
    const next = { ...edits };
    if (text === from.text) delete next[path];
    else next[path] = { text, base: from };
    return next;
  });
}

export function dropEdit(panelId: string, path: string): void {
  writePanel(panelId, (edits) => {
    const { [path]: _dropped, ...rest } = edits;
    return rest;
  });
}

// Puts the edit on another disk version: after a save, or when the member keeps their text over the disk's.
export function rebaseEdit(panelId: string, path: string, base: DiskBase, text?: string): void {
  const edit = editOf(panelId, path);
  if (!edit && text === undefined) return;
  writePanel(panelId, (edits) => {
    const next = { ...edits };
    const mine = text ?? edit!.text;
    if (mine === base.text) delete next[path];
    else next[path] = { text: mine, base };
    return next;
  });
}

export function displayState(edit: Edit | undefined, diskHash: string | null): DisplayState {
  if (!edit || edit.text === edit.base.text) return 'following_disk';
  return edit.base.hash === diskHash ? 'edited' : 'changed_on_disk';
}

const below = (path: string, root: string) => path === root || path.startsWith(root + '/');
export const movedPath = (path: string, from: string, to: string) => (below(path, from) ? to + path.slice(from.length) : path);

// Another part's hold on checkout paths (tabs, line comments, draft references): told when a path and everything
// below it moved or went.
export type PathHook = { moved(panelId: string, from: string, to: string): void; removed?(panelId: string, path: string): void };
const pathHooks = new Set<PathHook>();
export function onPathMove(hook: PathHook): () => void {
  pathHooks.add(hook);
  return () => pathHooks.delete(hook);
}

// A rename: the edits of the path and of everything below it move, then every hook hears of it.
export function movePath(panelId: string, from: string, to: string): void {
  writePanel(panelId, (edits) => Object.fromEntries(Object.entries(edits).map(([p, e]) => [movedPath(p, from, to), e])));
  for (const hook of pathHooks) hook.moved(panelId, from, to);
}

export function removePath(panelId: string, path: string): void {
  writePanel(panelId, (edits) => Object.fromEntries(Object.entries(edits).filter(([p]) => !below(p, path))));
  for (const hook of pathHooks) hook.removed?.(panelId, path);
}

export function dropPanelEdits(panelId: string): void {
  editStore.set((s) => {
    const { [panelId]: _dropped, ...rest } = s.byPanel;
    return { byPanel: rest };
  });
}

const splitLines = (text: string) => (text === '' ? [] : text.split(/\r?\n/));

// Lines added and removed from the disk text to the member's, by a longest common subsequence over lines.
export function lineCounts(mine: string, disk: string): { added: number; removed: number } {
  const a = splitLines(disk);
  const b = splitLines(mine);
  // Common head and tail first: a typical edit leaves most of the file alone, and the table stays small.
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const x = a.slice(head, a.length - tail);
  const y = b.slice(head, b.length - tail);
  let prev = new Array<number>(y.length + 1).fill(0);
  for (let i = 1; i <= x.length; i++) {
    const row = new Array<number>(y.length + 1).fill(0);
    for (let j = 1; j <= y.length; j++) row[j] = x[i - 1] === y[j - 1] ? prev[j - 1]! + 1 : Math.max(prev[j]!, row[j - 1]!);
    prev = row;
  }
  const common = prev[y.length]!;
  return { added: y.length - common, removed: x.length - common };
}
