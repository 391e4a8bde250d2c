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

// The engine's view of a session's worktree, as far as a terminal needs it (a bare view has no facts).
export type WorktreeFacts = { state: string; message?: string; worktree?: { path: string } };

export const placeTexts = { checkoutUnavailable: "This session's checkout is unavailable. Refresh the worktree and try again." };

// Where a terminal tab's panes work: the engine's folder once the worktree is ready; a worktree the engine reports
// in any other state has no terminal yet, only the view's message.
export function terminalPlace(at: {
  project: string;
  worktree?: string | null;
  discussion: string;
  ports?: { first: number; last: number } | undefined;
  view?: WorktreeFacts | undefined;
}): { place: TerminalPlace } | { unavailable: string } {
  if (at.worktree && at.view && at.view.state !== 'ready') return { unavailable: at.view.message || placeTexts.checkoutUnavailable };
  const place: TerminalPlace = { project: at.project, discussion: at.discussion };
  if (at.worktree) place.worktree = at.worktree;
  if (at.worktree && at.view?.worktree?.path) place.path = at.view.worktree.path;
  if (at.ports) place.ports = { first: at.ports.first, last: at.ports.last };
  return { place };
}
