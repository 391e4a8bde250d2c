// The window's tab store: the tabs of every workspace, which one each workspace and section shows, the history of
// places for back and forward, and the recently closed places. It lives in memory for the window.
import { createStore, type Store } from '../../base/store';
import { defaultRoute, isDiscussionRoute, sameRoute, sectionOf, type Route, type Section } from './routes';

export type Tab = { id: string; route: Route };
export type Place = { kind: 'overview' } | { kind: 'tab'; tabId: string; route: Route };

export type TabState = {
  tabs: Tab[];
  activeTabByWorkspace: Record<string, string>;
  activeTabBySection: Record<string, string>;
  visitedTabIds: string[];
  history: { back: Place[]; current: Place | null; forward: Place[] };
  isOverviewOpen: boolean;
  recentlyClosed: Route[];
};

export const historyLimit = 50;
export const recentlyClosedLimit = 25;

// What the store needs to know of the rest of the window; the defaults stand for a window without discussions.
export type TabHooks = {
  currentWorkspace: () => string | null;
  chooseWorkspace: (workspaceId: string) => void;
  // The checkout a discussion route belongs to: chat tabs are grouped by it.
  checkoutOf: (route: Route) => string | null;
  // The session-panel tabs a discussion shows in the main area.
  terminalTabsOf: (workspaceId: string, chatId: string) => readonly string[];
  discussionState: (chatId: string) => 'live' | 'archived' | 'gone';
  restoreDiscussion: (chatId: string) => void;
  // Told when a terminal or file tab is activated (its session panel selects the discussion, a terminal takes focus).
  onActivated: (route: Route) => void;
  newId: () => string;
};

let counter = 0;
function randomId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `tab-${Date.now().toString(36)}-${++counter}`;
}

export const emptyTabs: TabState = {
  tabs: [],
  activeTabByWorkspace: {},
  activeTabBySection: {},
  visitedTabIds: [],
  history: { back: [], current: null, forward: [] },
  isOverviewOpen: false,
  recentlyClosed: [],
};

const sectionKey = (workspaceId: string, section: Section) => `${workspaceId}:${section}`;

function samePlace(a: Place | null, b: Place | null): boolean {
  if (!a || !b) return a === b;
  if (a.kind === 'overview' || b.kind === 'overview') return a.kind === b.kind;
  return a.tabId === b.tabId && sameRoute(a.route, b.route);
}

export type TabStore = ReturnType<typeof createTabStore>;

export function createTabStore(partial: Partial<TabHooks> & Pick<TabHooks, 'currentWorkspace' | 'chooseWorkspace'>) {
  const hooks: TabHooks = {
    checkoutOf: () => null,
    terminalTabsOf: () => [],
    discussionState: () => 'live',
    restoreDiscussion: () => {},
    onActivated: () => {},
    newId: randomId,
    ...partial,
  };
  const store: Store<TabState> = createStore<TabState>(emptyTabs);
  const get = () => store.get();

  const tabOf = (id: string | undefined) => (id === undefined ? undefined : get().tabs.find((t) => t.id === id));

  function sectionTabs(workspaceId: string, section: Section): Tab[] {
    return get().tabs.filter((t) => t.route.workspaceId === workspaceId && sectionOf(t.route) === section);
  }

  function activeTab(workspaceId: string | null = hooks.currentWorkspace()): Tab | undefined {
    return workspaceId === null ? undefined : tabOf(get().activeTabByWorkspace[workspaceId]);
  }

  function currentRoute(): Route | null {
    const workspaceId = hooks.currentWorkspace();
    if (workspaceId === null) return null;
    return activeTab(workspaceId)?.route ?? { kind: 'new_chat', workspaceId };
  }

  // The tabs the strip shows for a section: in the chats section, those of the current discussion's checkout.
  function stripTabs(workspaceId: string, section: Section): Tab[] {
    const tabs = sectionTabs(workspaceId, section);
    if (section !== 'chats') return tabs;
    const current = activeTab(workspaceId);
    const checkout = current ? hooks.checkoutOf(current.route) : null;
    return tabs.filter((t) => hooks.checkoutOf(t.route) === checkout);
  }

  function record(place: Place): void {
    store.set((s) => {
      if (samePlace(s.history.current, place)) return { history: { ...s.history, current: place } };
      const back = s.history.current ? [...s.history.back, s.history.current].slice(-historyLimit) : s.history.back;
      return { history: { back, current: place, forward: [] } };
    });
  }

  function makeActive(tab: Tab): void {
    const workspaceId = tab.route.workspaceId;
    if (hooks.currentWorkspace() !== workspaceId) hooks.chooseWorkspace(workspaceId);
    store.set((s) => ({
      activeTabByWorkspace: { ...s.activeTabByWorkspace, [workspaceId]: tab.id },
      activeTabBySection: { ...s.activeTabBySection, [sectionKey(workspaceId, sectionOf(tab.route))]: tab.id },
      visitedTabIds: [tab.id, ...s.visitedTabIds.filter((id) => id !== tab.id)],
      isOverviewOpen: false,
    }));
    if (tab.route.kind === 'terminal' || tab.route.kind === 'file') hooks.onActivated(tab.route);
  }

  function activateTab(tabId: string): void {
    const tab = tabOf(tabId);
    if (!tab) return;
    makeActive(tab);
    record({ kind: 'tab', tabId: tab.id, route: tab.route });
  }

  function setRoute(tabId: string, route: Route): void {
    store.set((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, route } : t)) }));
  }

  function addTab(route: Route): Tab {
    const tab = { id: hooks.newId(), route };
    store.set((s) => ({ tabs: [...s.tabs, tab] }));
    return tab;
  }

  function openRoute(route: Route): void {
    if (route.kind === 'chat') {
      for (const tabId of hooks.terminalTabsOf(route.workspaceId, route.chatId)) {
        const terminal: Route = { kind: 'terminal', workspaceId: route.workspaceId, chatId: route.chatId, tabId };
        if (!get().tabs.some((t) => sameRoute(t.route, terminal))) addTab(terminal);
      }
    }
    const existing = get().tabs.find((t) => sameRoute(t.route, route));
    if (existing) return activateTab(existing.id);
    const section = sectionOf(route);
    const key = sectionKey(route.workspaceId, section);
    const reusable = tabOf(get().activeTabBySection[key]) ?? sectionTabs(route.workspaceId, section)[0];
    if (reusable && (reusable.route.kind === 'new_chat' || route.kind === 'new_chat')) {
      setRoute(reusable.id, route);
      return activateTab(reusable.id);
    }
    activateTab(addTab(route).id);
  }

  function newTab(): void {
    const route = currentRoute();
    if (!route) return;
    const section = sectionOf(route);
    let next: Route;
    if (section === 'workstation' || section === 'memories') next = { kind: 'new_chat', workspaceId: route.workspaceId };
    else if (section === 'chats') {
      const worktree = 'worktree' in route ? route.worktree : undefined;
      next = { kind: 'new_chat', workspaceId: route.workspaceId, ...(worktree ? { worktree } : {}) };
    } else next = defaultRoute(section, route.workspaceId);
    activateTab(addTab(next).id);
  }

  function remember(route: Route): void {
    if (route.kind === 'new_chat' || route.kind === 'terminal') return;
    store.set((s) => ({ recentlyClosed: [route, ...s.recentlyClosed].slice(0, recentlyClosedLimit) }));
  }

  function closeTab(tabId: string): void {
    const tab = tabOf(tabId);
    if (!tab) return;
    remember(tab.route);
    const { workspaceId } = tab.route;
    const section = sectionOf(tab.route);
    const siblings = sectionTabs(workspaceId, section);
    if (siblings.length === 1) {
      setRoute(tabId, defaultRoute(section, workspaceId));
      if (get().activeTabByWorkspace[workspaceId] === tabId) record({ kind: 'tab', tabId, route: tabOf(tabId)!.route });
      return;
    }
    const checkout = section === 'chats' ? hooks.checkoutOf(tab.route) : null;
    const near = section === 'chats' ? siblings.filter((t) => hooks.checkoutOf(t.route) === checkout) : siblings;
    const pool = near.length > 1 ? near : siblings;
    const at = pool.findIndex((t) => t.id === tabId);
    const neighbour = pool[at - 1] ?? pool[at + 1];
    const wasActive = get().activeTabByWorkspace[workspaceId] === tabId;
    const key = sectionKey(workspaceId, section);
    store.set((s) => {
      const bySection = { ...s.activeTabBySection };
      if (bySection[key] === tabId && neighbour) bySection[key] = neighbour.id;
      return {
        tabs: s.tabs.filter((t) => t.id !== tabId),
        visitedTabIds: s.visitedTabIds.filter((id) => id !== tabId),
        activeTabBySection: bySection,
      };
    });
    if (wasActive && neighbour) activateTab(neighbour.id);
  }

  function reopenClosedTab(): void {
    for (;;) {
      const [route, ...rest] = get().recentlyClosed;
      if (!route) return;
      store.set({ recentlyClosed: rest });
      if (route.kind === 'terminal') continue;
      if (isDiscussionRoute(route)) {
        const state = hooks.discussionState(route.chatId);
        if (state === 'gone') continue;
        if (state === 'archived') hooks.restoreDiscussion(route.chatId);
      }
      openRoute(route);
      return;
    }
  }

  // Mod+1…9: false when the section has no such tab, so the key goes on to whoever else wants it.
  function selectTabNumber(n: number): boolean {
    const route = currentRoute();
    if (!route) return false;
    const tab = stripTabs(route.workspaceId, sectionOf(route))[n - 1];
    if (!tab) return false;
    activateTab(tab.id);
    return true;
  }

  function usable(place: Place): boolean {
    if (samePlace(place, get().history.current)) return false;
    if (place.kind === 'overview') return true;
    const tab = tabOf(place.tabId);
    if (!tab) return false;
    // A terminal tab that now shows another terminal is another place.
    return !(place.route.kind === 'terminal' && !sameRoute(tab.route, place.route));
  }

  function enter(place: Place): void {
    if (place.kind === 'overview') {
      store.set({ isOverviewOpen: true });
      return;
    }
    setRoute(place.tabId, place.route);
    makeActive({ id: place.tabId, route: place.route });
  }

  function move(direction: 'back' | 'forward'): boolean {
    const h = get().history;
    const from = direction === 'back' ? [...h.back] : [...h.forward];
    const to = direction === 'back' ? [...h.forward] : [...h.back];
    while (from.length > 0) {
      const place = direction === 'back' ? from.pop()! : from.shift()!;
      if (!usable(place)) continue;
      if (h.current) {
        if (direction === 'back') to.unshift(h.current);
        else to.push(h.current);
      }
      const history =
        direction === 'back' ? { back: from, current: place, forward: to } : { back: to, current: place, forward: from };
      store.set({ history });
      enter(place);
      return true;
    }
    store.set({ history: direction === 'back' ? { ...h, back: [] } : { ...h, forward: [] } });
    return false;
  }

  function canGo(direction: 'back' | 'forward'): boolean {
    const h = get().history;
    return (direction === 'back' ? h.back : h.forward).some(usable);
  }

  function switchWorkspace(workspaceId: string): void {
    hooks.chooseWorkspace(workspaceId);
    const tab = activeTab(workspaceId) ?? get().tabs.find((t) => t.route.workspaceId === workspaceId);
    if (tab) activateTab(tab.id);
    else activateTab(addTab({ kind: 'new_chat', workspaceId }).id);
  }

  function openOverview(): void {
    store.set({ isOverviewOpen: true });
    record({ kind: 'overview' });
  }

  function closeOverview(): void {
    const tab = activeTab();
    store.set({ isOverviewOpen: false });
    if (tab) record({ kind: 'tab', tabId: tab.id, route: tab.route });
  }

  // A terminal route whose discussion went away points at another discussion of the panel that holds the tab.
  function repointTerminals(panelOf: (tabId: string) => string | null): void {
    store.set((s) => ({
      tabs: s.tabs.map((t) => {
        if (t.route.kind !== 'terminal' || hooks.discussionState(t.route.chatId) === 'live') return t;
        const chatId = panelOf(t.route.tabId);
        return chatId ? { ...t, route: { ...t.route, chatId } } : t;
      }),
    }));
  }

  function reset(): void {
    store.set(emptyTabs);
  }

  return {
    store,
    currentRoute,
    activeTab,
    sectionTabs,
    stripTabs,
    openRoute,
    activateTab,
    newTab,
    closeTab,
    reopenClosedTab,
    remember,
    selectTabNumber,
    goBack: () => move('back'),
    goForward: () => move('forward'),
    canGo,
    switchWorkspace,
    openOverview,
    closeOverview,
    repointTerminals,
    reset,
  };
}
