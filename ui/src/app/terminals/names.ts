// Names of terminal tabs and of the remote terminals behind their panes. A remote terminal is found again by its
// name after every drop, so the names are stable: the root pane is named after its tab, further panes get UUIDs.

// What the workstation accepts as a terminal's name.
export const paneNamePattern = /^[A-Za-z0-9_-]{1,40}$/;

export function isPaneName(name: string): boolean {
  return paneNamePattern.test(name);
}

// The group of a tab (also its root pane's name): the tab id's first 8 characters, "-", and the tab's target with
// all white space removed; anything the workstation would refuse is dropped and the name cut to its limit.
export function groupName(tabId: string, target: string): string {
  return `${tabId.slice(0, 8)}-${target.replace(/\s+/g, '')}`.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 40);
}

export type TerminalAgent = 'claude' | 'codex' | 'opencode';
export const agentNames: Record<TerminalAgent, string> = { claude: 'Claude Code', codex: 'Codex', opencode: 'OpenCode' };

// "Terminal N" (or the agent's name and N) with the smallest N from 1 that no other terminal tab's name or target
// uses.
export function nextTabName(taken: readonly string[], agent?: TerminalAgent): string {
  const base = agent ? agentNames[agent] : 'Terminal';
  const used = new Set(taken);
  let n = 1;
  while (used.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}
