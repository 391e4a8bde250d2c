// Where a terminal or a command run works on the workstation, and what a terminal launches there.
import type { TerminalAgent } from './names';

export type TerminalPlace = {
  project: string;
  worktree?: string;
  path?: string;
  ports?: { first: number; last: number };
  discussion?: string;
};

export type AgentMode = 'skip_permissions' | 'ask_first' | 'supervised';
export type TerminalLaunch = { agent: TerminalAgent; session?: string; model?: string; mode: AgentMode; prompt?: string };

// The checkout's folder when the engine hasn't reported one: the worktree's, else the project's, else the home.
export function checkoutFolder(project: string, worktree: string | null | undefined, reported?: string | null): string {
  const folder = reported ? reported : worktree ? `/home/dev/.quarn/worktrees/${project}/${worktree}` : project === '~' ? '/home/dev' : `/home/dev/${project}`;
  return folder.length > 1 ? folder.replace(/\/+$/, '') : folder;
}
