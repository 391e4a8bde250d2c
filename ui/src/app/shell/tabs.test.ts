import { describe, expect, it } from 'vitest';

import { routeText, sameRoute, type Route } from './routes';
import { createTabStore, historyLimit, recentlyClosedLimit } from './tabs';

function makeStore(extra: Partial<Parameters<typeof createTabStore>[0]> = {}) {
  let workspace: string | null = 'w1';
  let n = 0;
  const store = createTabStore({
    currentWorkspace: () => workspace,
    chooseWorkspace: (id) => (workspace = id),
    newId: () => `t${++n}`,
    ...extra,
  });
  const routes = () => store.store.get().tabs.map((t) => t.route);
  const current = () => store.currentRoute();
  return { store, routes, current, workspace: () => workspace };
}

const chat = (chatId: string, workspaceId = 'w1'): Route => ({ kind: 'chat', workspaceId, chatId });
const tasks: Route = { kind: 'tasks', workspaceId: 'w1' };
const task = (taskId: string): Route => ({ kind: 'task', workspaceId: 'w1', provider: 'linear', resourceId: 'r', taskId, identifier: `T-${taskId}` });

describe('routes', () => {
  it('compares terminal routes by workspace and tab, every other route by its text', () => {
    expect(sameRoute({ kind: 'terminal', workspaceId: 'w1', chatId: 'a', tabId: 'x' }, { kind: 'terminal', workspaceId: 'w1', chatId: 'b', tabId: 'x' })).toBe(true);
    expect(sameRoute({ kind: 'terminal', workspaceId: 'w1', chatId: 'a', tabId: 'x' }, { kind: 'terminal', workspaceId: 'w2', chatId: 'a', tabId: 'x' })).toBe(false);
    // Field order doesn't matter, nested worktrees included.
    const a = { kind: 'new_chat', workspaceId: 'w1', worktree: { project: 'p', id: 'i' } } as Route;
    const b = JSON.parse('{"worktree":{"id":"i","project":"p"},"workspaceId":"w1","kind":"new_chat"}') as Route;
    expect(routeText(a)).toBe(routeText(b));
    expect(sameRoute(chat('a'), chat('b'))).toBe(false);
  });
});

describe('the tab store', () => {
  it('reuses a new_chat tab for a chat, and opens a second tab for a second chat', () => {
    const { store, routes, current } = makeStore();
    store.openRoute({ kind: 'new_chat', workspaceId: 'w1' });
    store.openRoute(chat('a'));
    expect(routes()).toEqual([chat('a')]);
    store.openRoute(chat('b'));
    expect(routes()).toEqual([chat('a'), chat('b')]);
    // An equal route activates its tab instead of opening another.
    store.openRoute(chat('a'));
    expect(routes()).toHaveLength(2);
    expect(current()).toEqual(chat('a'));
    // new_chat replaces the section's active tab.
    store.openRoute({ kind: 'new_chat', workspaceId: 'w1' });
    expect(routes()).toEqual([{ kind: 'new_chat', workspaceId: 'w1' }, chat('b')]);
  });

  it('resets the last tab of a section to its default route instead of removing it', () => {
    const { store, routes } = makeStore();
    store.openRoute(tasks);
    store.openRoute(task('1'));
    expect(routes()).toEqual([tasks, task('1')]);
    store.closeTab(store.store.get().tabs[0]!.id);
    expect(routes()).toEqual([task('1')]);
    store.closeTab(store.store.get().tabs[0]!.id);
    expect(routes()).toEqual([tasks]);
  });

  it('activates the previous tab, else the next, when the active one closes', () => {
    const { store, current } = makeStore();
    store.openRoute(chat('a'));
    store.openRoute(chat('b'));
    store.openRoute(chat('c'));
    store.activateTab('t1');
    store.closeTab('t1');
    expect(current()).toEqual(chat('b'));
    store.activateTab('t3');
    store.closeTab('t3');
    expect(current()).toEqual(chat('b'));
  });

  it('goes back and forward, skipping places whose tab closed', () => {
    const { store, current } = makeStore();
    store.openRoute(chat('a'));
    store.openRoute(chat('b'));
    store.openRoute(chat('c'));
    store.closeTab('t2');
    expect(current()).toEqual(chat('c'));
    expect(store.goBack()).toBe(true);
    expect(current()).toEqual(chat('a'));
    expect(store.canGo('back')).toBe(false);
    expect(store.goForward()).toBe(true);
    expect(current()).toEqual(chat('c'));
    // A new place clears the way forward.
    store.goBack();
    store.openRoute(tasks);
    expect(store.canGo('forward')).toBe(false);
  });

  it('restores a route in its tab when going back to it', () => {
    const { store, current } = makeStore();
    store.openRoute(tasks);
    store.openRoute(task('1'));
    store.openRoute(task('2'));
    store.goBack();
    store.goBack();
    expect(current()).toEqual(tasks);
  });

  it('keeps at most 50 places back and 25 closed places, and records neither new_chat nor terminal routes', () => {
    const { store } = makeStore();
    for (let i = 0; i < historyLimit + 10; i++) store.openRoute(chat(`c${i}`));
    expect(store.store.get().history.back).toHaveLength(historyLimit);
    for (const t of store.store.get().tabs.slice(0, recentlyClosedLimit + 5)) store.closeTab(t.id);
    expect(store.store.get().recentlyClosed).toHaveLength(recentlyClosedLimit);
    const fresh = makeStore();
    fresh.store.openRoute({ kind: 'new_chat', workspaceId: 'w1' });
    fresh.store.openRoute({ kind: 'terminal', workspaceId: 'w1', chatId: 'a', tabId: 'x' });
    // The terminal took the new_chat tab's place; closing it resets the tab to new_chat, closing that again too.
    const [only] = fresh.store.store.get().tabs;
    fresh.store.closeTab(only!.id);
    fresh.store.closeTab(only!.id);
    expect(fresh.store.store.get().recentlyClosed).toEqual([]);
  });

  it('reopens closed places, skipping discussions that are gone and restoring archived ones', () => {
    const restored: string[] = [];
    const states: Record<string, 'live' | 'archived' | 'gone'> = { a: 'archived', b: 'gone' };
    const { store, current } = makeStore({
      discussionState: (id) => states[id] ?? 'live',
      restoreDiscussion: (id) => restored.push(id),
    });
    store.openRoute(chat('a'));
    store.openRoute(chat('b'));
    store.openRoute(tasks);
    store.closeTab('t1');
    store.closeTab('t2');
    store.reopenClosedTab();
    expect(current()).toEqual(chat('a'));
    expect(restored).toEqual(['a']);
  });

  it('selects tab numbers within the section, and lets a number past the tabs through', () => {
    const { store, current } = makeStore();
    store.openRoute(chat('a'));
    store.openRoute(chat('b'));
    store.openRoute(tasks);
    store.openRoute(chat('a'));
    expect(store.selectTabNumber(2)).toBe(true);
    expect(current()).toEqual(chat('b'));
    expect(store.selectTabNumber(3)).toBe(false);
    expect(current()).toEqual(chat('b'));
  });

  it('switches workspaces to their active tab, or a new chats tab', () => {
    const { store, current, workspace } = makeStore();
    store.openRoute(tasks);
    store.switchWorkspace('w2');
    expect(workspace()).toBe('w2');
    expect(current()).toEqual({ kind: 'new_chat', workspaceId: 'w2' });
    store.switchWorkspace('w1');
    expect(current()).toEqual(tasks);
    // Activating another workspace's tab switches to it.
    store.activateTab('t2');
    expect(workspace()).toBe('w2');
  });

  it('opens the default route of the section in a new tab, chats from the workstation', () => {
    const { store, routes } = makeStore();
    store.openRoute({ kind: 'workstation', workspaceId: 'w1' });
    store.newTab();
    store.openRoute(tasks);
    store.newTab();
    expect(routes()).toEqual([{ kind: 'workstation', workspaceId: 'w1' }, { kind: 'new_chat', workspaceId: 'w1' }, tasks, tasks]);
  });

  it('creates the main-area terminal tabs of a chat it opens', () => {
    const { store, routes } = makeStore({ terminalTabsOf: (_w, id) => (id === 'a' ? ['x'] : []) });
    store.openRoute(chat('a'));
    store.openRoute(chat('a'));
    expect(routes()).toEqual([{ kind: 'terminal', workspaceId: 'w1', chatId: 'a', tabId: 'x' }, chat('a')]);
  });
});
