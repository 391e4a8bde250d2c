// The route model that stands in for a URL router: every place the main area can show, with its section.
export type Worktree = { project: string; id: string } | { project: string; session: string };

export type Route =
  | { kind: 'chat'; workspaceId: string; chatId: string }
  | { kind: 'terminal'; workspaceId: string; chatId: string; tabId: string }
  | { kind: 'file'; workspaceId: string; chatId: string; path: string }
  | { kind: 'new_chat'; workspaceId: string; worktree?: Worktree; agent?: string }
  | { kind: 'preview'; workspaceId: string; port: number | null; worktree?: Worktree }
  | { kind: 'workstation'; workspaceId: string }
  | { kind: 'memories'; workspaceId: string }
  | { kind: 'tasks'; workspaceId: string }
  | { kind: 'task'; workspaceId: string; provider: string; resourceId: string; taskId: string; identifier: string }
  | { kind: 'pulls'; workspaceId: string }
  | { kind: 'pull_request'; workspaceId: string; repository: string; number: number };

export type RouteKind = Route['kind'];
export type Section = 'chats' | 'previews' | 'workstation' | 'memories' | 'tasks' | 'pulls';

export function sectionOf(route: Route): Section {
  switch (route.kind) {
    case 'chat':
    case 'terminal':
    case 'file':
    case 'new_chat':
      return 'chats';
    case 'preview':
      return route.worktree ? 'chats' : 'previews';
    case 'workstation':
      return 'workstation';
    case 'memories':
      return 'memories';
    case 'tasks':
    case 'task':
      return 'tasks';
    case 'pulls':
    case 'pull_request':
      return 'pulls';
  }
}

export function defaultRoute(section: Section, workspaceId: string): Route {
  switch (section) {
    case 'chats':
      return { kind: 'new_chat', workspaceId };
    case 'previews':
      return { kind: 'preview', workspaceId, port: null };
    case 'workstation':
    case 'memories':
    case 'tasks':
    case 'pulls':
      return { kind: section, workspaceId };
  }
}

// The one constructor of a route's text: keys sorted at every depth, so two routes built with their fields in
// another order (or read back from a history entry) compare equal.
function stable(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(stable);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) {
      const v = (value as Record<string, unknown>)[key];
      if (v !== undefined) out[key] = stable(v);
    }
    return out;
  }
  return value;
}

export function routeText(route: Route): string {
  return JSON.stringify(stable(route));
}

// Terminal routes are the same place when they show the same session-panel tab, whatever discussion they point at
// (a tab is re-pointed when its discussion goes away).
export function sameRoute(a: Route, b: Route): boolean {
  if (a.kind === 'terminal' && b.kind === 'terminal') return a.workspaceId === b.workspaceId && a.tabId === b.tabId;
  return routeText(a) === routeText(b);
}

// Routes whose view works whatever state the workstation is in.
export function needsWorkstation(route: Route): boolean {
  return !['tasks', 'task', 'pulls', 'pull_request'].includes(route.kind);
}

export function isDiscussionRoute(route: Route): route is Extract<Route, { chatId: string }> {
  return route.kind === 'chat' || route.kind === 'terminal' || route.kind === 'file';
}

// A tab's label from its route alone; views that know more (a discussion's title) name their own.
export function tabLabel(route: Route): string {
  switch (route.kind) {
    case 'chat':
      return 'Session';
    case 'terminal':
      return 'Terminal';
    case 'file':
      return route.path.split('/').pop() || route.path;
    case 'new_chat':
      return route.worktree ? 'New chat' : 'New session';
    case 'preview':
      return route.port === null ? 'Previews' : `Port ${route.port}`;
    case 'workstation':
      return 'Workstation';
    case 'memories':
      return 'Memories';
    case 'tasks':
      return 'Tasks';
    case 'task':
      return route.identifier;
    case 'pulls':
      return 'Pull requests';
    case 'pull_request':
      return `${route.repository.split('/').pop()}#${route.number}`;
  }
}

export const newTabLabels: Record<Section, string> = {
  chats: 'New tab',
  previews: 'New preview tab',
  workstation: 'New session tab',
  memories: 'New session tab',
  tasks: 'New tasks tab',
  pulls: 'New pull requests tab',
};

// Which section's tabs the strip shows for the current route; null for none.
export function stripSection(route: Route, workstationRuns: boolean): Section | null {
  const section = sectionOf(route);
  if (!workstationRuns) return section === 'tasks' || section === 'pulls' ? section : null;
  if (route.kind === 'workstation' || route.kind === 'memories') return null;
  if (route.kind === 'new_chat' && !route.worktree) return null;
  return section;
}
