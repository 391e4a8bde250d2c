// The engine's view of a session's worktree, for the terminals and command runs working in it.
import type { View } from '../../app/discussions/engine';
import { engineStore } from '../../app/discussions/engine';
import type { WorktreeFacts } from '../../app/terminals/place';
import { useStore } from '../../base/store';

// The engine's view of the session's worktree: by the session's worktree id, else by its project and name.
export function worktreeFactsOf(views: Record<string, View> | undefined, discussion: string, project: string, worktree: string | null): WorktreeFacts | undefined {
  if (!views || !worktree) return undefined;
  const session = Object.values(views).find((v) => 'session' in v && v.session.session === discussion);
  const id = session && 'session' in session ? session.session.worktree_id : undefined;
  const found = id ? views[`worktree:${id}`] : Object.values(views).find((v) => 'worktree' in v && v.worktree.project === project && v.worktree.worktree === worktree);
  return found?.kind === 'worktree' ? found : undefined;
}

export function useWorktreeFacts(workstationId: string, discussion: string, project: string, worktree: string | null): WorktreeFacts | undefined {
  return useStore(engineStore, (s) => worktreeFactsOf(s.mirrors[workstationId]?.views, discussion, project, worktree));
}
