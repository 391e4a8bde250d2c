// The Run control under a shell block of an agent's answer: only in the desktop app, for a live discussion with a
// worktree on its workstation.
import type { ShellBlockProps } from '../../app/contributions';
import { discussionStore } from '../../app/discussions/store';
import { RunControl } from '../../app/terminals/RunControl';
import { offersRun } from '../../app/terminals/runs';
import { useStore } from '../../base/store';
import { isDesktop } from '../../core/window-kind';
import { useWorktreeFacts } from './worktree';

export function ShellBlockRun({ code, language, discussionId, workstationId }: ShellBlockProps) {
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === discussionId));
  const view = useWorktreeFacts(workstationId ?? '', discussionId, d?.project ?? '', d?.worktree ?? null);
  if (!d || !workstationId) return null;
  // The engine's folder once the worktree is ready, else the usual one.
  const path = view?.state === 'ready' ? view.worktree?.path : undefined;
  if (!offersRun(language, { desktop: isDesktop, live: d.live !== undefined, worktree: Boolean(d.worktree) })) return null;
  return (
    <RunControl
      command={code}
      where={{ workstationId, discussionId, project: d.project, worktree: d.worktree ?? null, ...(path ? { path } : {}), ...(d.ports ? { ports: d.ports } : {}) }}
    />
  );
}
