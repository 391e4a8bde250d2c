// The pane layout of each terminal tab: a split tree of at most eight panes, kept in local storage for every
// window (another window's write is picked up) under the workstation and the tab's group name.
import { z } from 'zod';

import { persistedStore, withNewest } from '../../state/persisted';
import { storageKeys } from '../../state/storage-keys';

export type Direction = 'right' | 'down';
export type LayoutNode =
  | { kind: 'pane'; terminalId: string }
  | { kind: 'split'; direction: Direction; ratio?: number; first: LayoutNode; second: LayoutNode };
export type Layout = { tree: LayoutNode; focused: string; maximized: string | null };

export const maxPanes = 8;
export const ratioBounds = { min: 0.15, max: 0.85 };
const layoutLimit = 200;

const nodeSchema: z.ZodType<LayoutNode> = z.lazy(() =>
  z.union([
    z.object({ kind: z.literal('pane'), terminalId: z.string().min(1).max(80) }),
    z.object({
      kind: z.literal('split'),
      direction: z.enum(['right', 'down']),
      ratio: z.number().min(ratioBounds.min).max(ratioBounds.max).optional(),
      first: nodeSchema,
      second: nodeSchema,
    }),
  ]),
);
const layoutSchema = z.object({ tree: nodeSchema, focused: z.string(), maximized: z.string().nullable() });
const stateSchema = z.object({ byRoot: z.record(layoutSchema) });

export const terminalLayouts = persistedStore<{ byRoot: Record<string, Layout> }>({
  key: storageKeys.terminalLayouts,
  schema: stateSchema.partial(),
  defaults: { byRoot: {} },
  bounds: { byRoot: layoutLimit },
  followOtherWindows: true,
});

export const layoutKey = (workstationId: string, group: string) => `${workstationId}:${group}`;

export function defaultLayout(root: string): Layout {
  return { tree: { kind: 'pane', terminalId: root }, focused: root, maximized: null };
}

export function layoutOf(key: string, root: string): Layout {
  return terminalLayouts.get().byRoot[key] ?? defaultLayout(root);
}

export function saveLayout(key: string, layout: Layout): void {
  terminalLayouts.set((s) => ({ byRoot: withNewest(s.byRoot, key, layout, layoutLimit) }));
}

export function forgetLayout(key: string): void {
  terminalLayouts.set((s) => {
    if (!(key in s.byRoot)) return {};
    const { [key]: _gone, ...rest } = s.byRoot;
    return { byRoot: rest };
  });
}

export function paneNames(node: LayoutNode): string[] {
  return node.kind === 'pane' ? [node.terminalId] : [...paneNames(node.first), ...paneNames(node.second)];
}

export const canSplit = (layout: Layout) => paneNames(layout.tree).length < maxPanes;

function replacePane(node: LayoutNode, name: string, by: (pane: LayoutNode) => LayoutNode): LayoutNode {
  if (node.kind === 'pane') return node.terminalId === name ? by(node) : node;
  return { ...node, first: replacePane(node.first, name, by), second: replacePane(node.second, name, by) };
}

// The focused pane becomes the first half of a split whose second half is the new pane, which takes the focus;
// maximising ends. Null at eight panes.
export function splitPane(layout: Layout, direction: Direction, newName: string): Layout | null {
  if (!canSplit(layout)) return null;
  const tree = replacePane(layout.tree, layout.focused, (pane) => ({
    kind: 'split',
    direction,
    first: pane,
    second: { kind: 'pane', terminalId: newName },
  }));
  return { tree, focused: newName, maximized: null };
}

function withoutPane(node: LayoutNode, name: string): LayoutNode | null {
  if (node.kind === 'pane') return node.terminalId === name ? null : node;
  const first = withoutPane(node.first, name);
  const second = withoutPane(node.second, name);
  if (!first) return second;
  if (!second) return first;
  return { ...node, first, second };
}

// The pane goes, its sibling taking the split's place; the root pane never goes. A focused pane that went hands the
// focus to the first remaining pane.
export function closePane(layout: Layout, name: string, root: string): Layout {
  if (name === root) return layout;
  const tree = withoutPane(layout.tree, name);
  if (!tree) return layout;
  const names = paneNames(tree);
  const focused = names.includes(layout.focused) ? layout.focused : names[0]!;
  const maximized = layout.maximized !== null && names.includes(layout.maximized) ? layout.maximized : null;
  return { tree, focused, maximized };
}

export const clampRatio = (ratio: number) => Math.min(ratioBounds.max, Math.max(ratioBounds.min, ratio));

// The split at `path` (a list of "first"/"second" steps from the root) gets a new ratio, kept within bounds.
export function resizeSplit(layout: Layout, path: readonly ('first' | 'second')[], ratio: number): Layout {
  const walk = (node: LayoutNode, at: number): LayoutNode => {
    if (node.kind === 'pane') return node;
    if (at === path.length) return { ...node, ratio: clampRatio(ratio) };
    const step = path[at]!;
    return { ...node, [step]: walk(node[step], at + 1) };
  };
  return { ...layout, tree: walk(layout.tree, 0) };
}

export function focusPane(layout: Layout, name: string): Layout {
  return paneNames(layout.tree).includes(name) ? { ...layout, focused: name } : layout;
}

// Maximise the focused pane, or restore all; only with more than one pane.
export function toggleMaximized(layout: Layout): Layout {
  if (layout.maximized !== null) return { ...layout, maximized: null };
  return paneNames(layout.tree).length > 1 ? { ...layout, maximized: layout.focused } : layout;
}

// Where each pane and divider sits, as fractions of the tab's box: panes are drawn side by side (never nested), so a
// split doesn't remount the panes it moves.
export type Box = { left: number; top: number; width: number; height: number };
export type Divider = { path: ('first' | 'second')[]; direction: Direction; box: Box; ratio: number };

export function layoutBoxes(node: LayoutNode, box: Box = { left: 0, top: 0, width: 1, height: 1 }, path: ('first' | 'second')[] = []): { panes: { name: string; box: Box }[]; dividers: Divider[] } {
  if (node.kind === 'pane') return { panes: [{ name: node.terminalId, box }], dividers: [] };
  const ratio = node.ratio ?? 0.5;
  const across = node.direction === 'right';
  const first: Box = across ? { ...box, width: box.width * ratio } : { ...box, height: box.height * ratio };
  const second: Box = across
    ? { ...box, left: box.left + box.width * ratio, width: box.width * (1 - ratio) }
    : { ...box, top: box.top + box.height * ratio, height: box.height * (1 - ratio) };
  const a = layoutBoxes(node.first, first, [...path, 'first']);
  const b = layoutBoxes(node.second, second, [...path, 'second']);
  return { panes: [...a.panes, ...b.panes], dividers: [{ path, direction: node.direction, box, ratio }, ...a.dividers, ...b.dividers] };
}
