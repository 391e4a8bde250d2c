import { beforeEach, describe, expect, it } from 'vitest';

import { installStorage } from '../../test/fake-storage';
import {
  closeTab,
  nextView,
  openFileTab,
  openTab,
  panelClosing,
  panelIdOf,
  panelOf,
  panelWidths,
  sendView,
  sessionPanels,
  setCloseHook,
  toggleKind,
  viewOf,
  withoutTab,
  type Panel,
  type PanelTab,
  type PanelView,
  type ViewEvent,
} from './session-panels';

beforeEach(() => {
  installStorage();
  sessionPanels.reload();
});

describe('the panel view', () => {
  // Every state and event: the whole table, so a changed cell shows here.
  const table: [PanelView, ViewEvent, PanelView][] = [
    ['closed', 'toggle', 'open'],
    ['closed', 'show', 'open'],
    ['closed', 'hide', 'closed'],
    ['closed', 'toggle_expanded', 'closed'],
    ['closed', 'last_tab_closed', 'closed'],
    ['closed', 'chat_selected', 'closed'],
    ['open', 'toggle', 'closed'],
    ['open', 'show', 'open'],
    ['open', 'hide', 'closed'],
    ['open', 'toggle_expanded', 'expanded'],
    ['open', 'last_tab_closed', 'closed'],
    ['open', 'chat_selected', 'open'],
    ['expanded', 'toggle', 'closed'],
    ['expanded', 'show', 'expanded'],
    ['expanded', 'hide', 'closed'],
    ['expanded', 'toggle_expanded', 'open'],
    ['expanded', 'last_tab_closed', 'closed'],
    ['expanded', 'chat_selected', 'open'],
  ];
  it.each(table)('%s + %s → %s', (from, event, to) => expect(nextView(from, event)).toBe(to));

  it('starts closed, and a selected discussion keeps a closed panel closed', () => {
    expect(viewOf('w:p')).toBe('closed');
    sendView('w:p', 'chat_selected');
    expect(viewOf('w:p')).toBe('closed');
  });
});

describe('panel identifiers', () => {
  it.each([
    [{ id: 'd1', sessionId: 's1', project: 'demo', worktree: 'wt' }, 'w:s1'],
    [{ id: 'd1', project: 'demo', worktree: 'wt' }, 'w:demo/wt'],
    [{ id: 'd1', project: 'demo' }, 'w:d1'],
  ])('%o → %s', (d, id) => expect(panelIdOf('w', d)).toBe(id));
});

describe('opening tabs', () => {
  const kinds = () => panelOf('w:p')!.tabs.map((t) => [t.kind, t.target ?? null]);

  it('single kinds are activated, target kinds reused per target, the rest added', () => {
    const changes = openTab('w:p', 'changes');
    openTab('w:p', 'terminal');
    expect(openTab('w:p', 'changes')).toBe(changes);
    const p3000 = openTab('w:p', 'previews', { target: '3000' });
    openTab('w:p', 'previews', { target: '5173' });
    expect(openTab('w:p', 'previews', { target: '3000' })).toBe(p3000);
    openTab('w:p', 'terminal');
    expect(kinds()).toEqual([
      ['changes', null],
      ['terminal', null],
      ['previews', '3000'],
      ['previews', '5173'],
      ['terminal', null],
    ]);
    expect(viewOf('w:p')).toBe('open');
  });

  it('a file reuses its tab, else retargets the first files tab, else adds one', () => {
    const a = openFileTab('w:p', 'a.ts');
    expect(openFileTab('w:p', 'b.ts')).toBe(a);
    expect(kinds()).toEqual([['files', 'b.ts']]);
    expect(panelOf('w:p')!.activeId).toBe(a);
  });

  it('toggling a kind hides a panel showing it, else shows or opens it', () => {
    toggleKind('w:p', 'files');
    expect([viewOf('w:p'), kinds()]).toEqual(['open', [['files', null]]]);
    toggleKind('w:p', 'files');
    expect(viewOf('w:p')).toBe('closed');
    toggleKind('w:p', 'files');
    expect([viewOf('w:p'), kinds()]).toEqual(['open', [['files', null]]]);
    toggleKind('w:p', 'terminal');
    expect(kinds()).toEqual([['files', null], ['terminal', null]]);
  });
});

describe('closing a tab', () => {
  const tab = (id: string, extra: Partial<PanelTab> = {}): PanelTab => ({ id, kind: 'terminal', ...extra });
  const panel = (activeId: string | null, visited: string[], tabs = ['a', 'b', 'c', 'd'].map((id) => tab(id))): Panel => ({
    tabs,
    activeId,
    visited,
  });

  it.each([
    ['the last visited remaining tab, not the neighbour', panel('c', ['a', 'd', 'b', 'c']), 'c', 'b'],
    ['an inactive tab leaves the active one', panel('a', ['b', 'a']), 'b', 'a'],
    ['none visited: the first panel tab', panel('b', ['b']), 'b', 'a'],
    ['a visited tab in another window is passed over', panel('c', ['b', 'a', 'c'], [tab('a'), tab('b', { detachedTo: 'popout-1' }), tab('c')]), 'c', 'a'],
    ['the only tab leaves none', panel('a', ['a'], [tab('a')]), 'a', null],
  ] as const)('%s', (_name, before, closed, active) => {
    const after = withoutTab(before, closed);
    expect(after.activeId).toBe(active);
    expect(after.visited).not.toContain(closed);
  });

  it("a tab's hook may refuse; a closed files tab is remembered; the last tab closes the panel", async () => {
    const remembered: (string | undefined)[] = [];
    panelClosing.rememberFile = (_p, t) => void remembered.push(t.target);
    const file = openFileTab('w:p', 'src/a.ts');
    const terminal = openTab('w:p', 'terminal');
    setCloseHook(terminal, () => false);
    expect(await closeTab('w:p', terminal)).toBe(false);
    setCloseHook(terminal, async () => true);
    expect(await closeTab('w:p', terminal)).toBe(true);
    expect(panelOf('w:p')!.activeId).toBe(file);
    expect(viewOf('w:p')).toBe('open');
    expect(await closeTab('w:p', file)).toBe(true);
    expect(remembered).toEqual(['src/a.ts']);
    expect(viewOf('w:p')).toBe('closed');
  });
});

describe('panel width', () => {
  it.each([
    // row, chosen, expanded → max, shown
    ['default is a quarter of the row', 1614, null, false, 1300, 400],
    ['a small row keeps 360', 800, null, false, 486, 360],
    ['a narrow row: the maximum never below 360', 500, 900, false, 360, 360],
    ['a chosen width within the limits', 1614, 700, false, 1300, 700],
    ['a chosen width over the maximum', 1614, 5000, false, 1300, 1300],
    ['expanded takes the whole row', 1614, 700, true, 1300, 1614],
  ] as const)('%s', (_name, row, chosen, expanded, max, shown) => {
    const w = panelWidths(row, chosen, expanded);
    expect([w.max, w.shown]).toEqual([max, shown]);
  });
});
