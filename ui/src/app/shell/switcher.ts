// What the workspace switcher lists: without a search the current workspace, then the recent ones, then the rest
// (five at most); with a search every workspace whose name and slug hold the text.
export type SwitcherWorkspace = { id: string; name: string; slug: string };

export const switcherLimit = 5;

export const switcherTexts = {
  search: 'Search workspaces',
  results: 'Results',
  recent: 'Recent',
  workspaces: 'Workspaces',
  noWorkspaceAtAll: 'Ask an admin to add you.',
  noMatch: 'No workspaces',
  allWorkspaces: 'All workspaces',
  overview: 'Overview',
  switchOrganization: 'Switch organization',
};

export function switcherList(input: {
  workspaces: readonly SwitcherWorkspace[];
  currentId: string | null;
  recent: readonly string[];
  search: string;
}): { heading: string; rows: SwitcherWorkspace[]; empty: string | null } {
  const { workspaces, currentId, recent } = input;
  const text = input.search.trim().toLowerCase();
  let rows: SwitcherWorkspace[];
  if (text) {
    rows = workspaces.filter((w) => `${w.name} ${w.slug}`.toLowerCase().includes(text));
  } else {
    const byId = new Map(workspaces.map((w) => [w.id, w]));
    const order = [currentId, ...recent, ...workspaces.map((w) => w.id)];
    const seen = new Set<string>();
    rows = [];
    for (const id of order) {
      if (id === null || seen.has(id) || !byId.has(id)) continue;
      seen.add(id);
      rows.push(byId.get(id)!);
    }
    rows = rows.slice(0, switcherLimit);
  }
  const heading = text
    ? switcherTexts.results
    : workspaces.length > switcherLimit
      ? switcherTexts.recent
      : switcherTexts.workspaces;
  const empty =
    rows.length > 0 ? null : workspaces.length === 0 ? switcherTexts.noWorkspaceAtAll : switcherTexts.noMatch;
  return { heading, rows, empty };
}

// ArrowDown and ArrowUp stop at the ends of the list.
export function moveHighlight(at: number, key: string, count: number): number {
  if (count === 0) return -1;
  if (key === 'ArrowDown') return Math.min(at + 1, count - 1);
  if (key === 'ArrowUp') return Math.max(at - 1, 0);
  return at;
}
