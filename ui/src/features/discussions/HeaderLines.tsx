// The lines above a transcript: the parent relation, a failed worktree with its retry, background agents at work.
import { engineIntent, engineStore, sessionView, sessionWorktree } from '../../app/discussions/engine';
import type { Discussion } from '../../app/discussions/records';
import { sendHooks } from '../../app/discussions/sending';
import { discussionTexts } from '../../app/discussions/texts';
import { showToast } from '../../app/session/toasts';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import styles from './Transcript.module.css';

export const headerTexts = {
  relations: {
    fork: 'Forked from',
    continue: 'Continued from',
    review: 'Reviews',
    delegate: 'Delegated by',
    started: 'Started from',
  } as Record<string, string>,
  retry: 'Retry',
  couldNotRetry: "Couldn't retry the worktree",
  worktreeStates: {
    create_failed: "The worktree couldn't be created",
    save_failed: "The worktree couldn't be saved",
    remove_failed: "The worktree couldn't be removed",
    restore_failed: "The worktree couldn't be restored",
  } as Record<string, string>,
};

function FailedWorktree({ workstationId, discussionId }: { workstationId: string; discussionId: string }) {
  const mirror = useStore(engineStore, (s) => s.mirrors[workstationId]);
  const view = mirror ? sessionView(workstationId, discussionId) : undefined;
  const worktree = view ? sessionWorktree(workstationId, view) : undefined;
  if (!worktree || !worktree.state.endsWith('_failed')) return null;
  const retry = () =>
    engineIntent(workstationId, 'retry', worktree.id).catch((f: unknown) =>
      showToast({ title: headerTexts.couldNotRetry, body: failureMessage(f), tone: 'error' }),
    );
  return (
    <div className={styles.headerLine} data-testid="failed-worktree">
      <span>{headerTexts.worktreeStates[worktree.state] ?? worktree.state}</span>
      {worktree.message && <span className={styles.meta}>{worktree.message}</span>}
      {worktree.state !== 'create_failed' && (
        <Button tone="quiet" onClick={() => void retry()}>
          {headerTexts.retry}
        </Button>
      )}
    </div>
  );
}

export function HeaderLines({ d }: { d: Discussion }) {
  const running = (d.live?.host?.backgroundAgents ?? []).filter((a) => a.state === 'running');
  const relation = d.parent ? headerTexts.relations[d.parent.relation] : undefined;
  return (
    <>
      {d.parent && relation && (
        <div className={styles.headerLine} data-testid="parent-line">
          <span className={styles.meta}>{relation}</span>
          <button type="button" className={styles.link} onClick={() => sendHooks.openChat(d.parent!.id)}>
            {d.pr ? `#${d.pr.number} ` : ''}
            {d.parent.title}
          </button>
        </div>
      )}
      {d.workstationId && <FailedWorktree workstationId={d.workstationId} discussionId={d.id} />}
      {running.length > 0 && (
        <div className={styles.headerLine} data-testid="background-agents">
          {discussionTexts.waitingFor(running.length, running[0]!.name ?? running[0]!.description ?? null)}
        </div>
      )}
    </>
  );
}
