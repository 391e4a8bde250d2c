// The worktree and archived-session tables of a workstation (its page's Worktrees and Archived tabs), built
// from the engine's views and acting through its intents.
import { useState } from 'react';

import { appStore } from '../session/stores';
import { showToast } from '../session/toasts';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { archivedSessions, engineIntent, engineStore, removeWorktrees, removingPaths, worktreeRows, type WorktreeRow } from './engine';
import { reportOf } from './report';
import { discussionStore, setChats } from './store';
import { discussionTexts as t } from './texts';
import styles from './WorkstationTables.module.css';

const stateLabels: Record<string, string> = {
  gone: 'Gone',
  creating: 'Creating',
  ready: 'Ready',
  saving: 'Saving',
  removing: 'Removing',
  archived: 'Archived',
  restoring: 'Restoring',
  expired: 'Expired',
  tracked_foreign: 'Tracked',
  create_failed: 'Create failed',
  save_failed: 'Save failed',
  remove_failed: 'Remove failed',
  restore_failed: 'Restore failed',
};

export const worktreeTexts = {
  worktrees: 'Worktrees',
  archived: 'Archived',
  count: (n: number) => `${n} ${n === 1 ? 'worktree' : 'worktrees'}`,
  remove: (n: number) => (n === 1 ? 'Remove worktree' : `Remove ${n} worktrees`),
  removeBody: 'The worktrees and their uncommitted files are removed from the workstation.',
  cancel: 'Cancel',
  unknown: 'Unknown',
  outdated: 'Update your workstation to list worktrees.',
  notConnected: "Couldn't list the worktrees: the workstation is disconnected.",
  empty: 'No worktrees. Start a session in a project to make one.',
  usedBy: 'Used by',
};

const sizeText = (kib: number, note?: string) => (note ? worktreeTexts.unknown : kib >= 1024 * 1024 ? `${(kib / 1024 / 1024).toFixed(1)} GiB` : kib >= 1024 ? `${(kib / 1024).toFixed(1)} MiB` : `${kib} KiB`);

function useViews(workstationId: string) {
  const mirror = useStore(engineStore, (s) => s.mirrors[workstationId]);
  useStore(removingPaths, (s) => s.paths);
  return mirror;
}

export function useWorktreeCount(workstationId: string): number | null {
  const mirror = useViews(workstationId);
  return mirror?.hasSnapshot ? worktreeRows(workstationId).length : null;
}

export function useArchivedCount(workstationId: string): number | null {
  const mirror = useViews(workstationId);
  return mirror?.hasSnapshot ? archivedSessions(workstationId).length : null;
}

function Gate(props: { workstationId: string; children: () => React.ReactNode }) {
  const mirror = useViews(props.workstationId);
  const connection = useStore(appStore, (s) => s.connection);
  const report = reportOf(props.workstationId);
  if (report && !report.capabilities.uses_engine_state) return <p className={styles.muted}>{worktreeTexts.outdated}</p>;
  if (connection.workstationId === props.workstationId && connection.state === 'failed')
    return <p role="alert">{`${t.archived.couldNotReach}${connection.error ?? ''}`}</p>;
  if (!mirror?.hasSnapshot)
    return <p className={styles.muted}>{mirror?.connection.state === 'refused' ? mirror.connection.message : worktreeTexts.notConnected}</p>;
  return <>{props.children()}</>;
}

function WorktreeList({ workstationId }: { workstationId: string }) {
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const removing = useStore(removingPaths, (s) => s.paths);
  const rows = worktreeRows(workstationId);
  const byProject = new Map<string, WorktreeRow[]>();
  for (const r of rows) byProject.set(r.project, [...(byProject.get(r.project) ?? []), r]);
  const selected = rows.filter((r) => chosen.has(r.path) && r.removable);
  const remove = async () => {
    setConfirming(false);
    setChosen(new Set());
    const failed = await removeWorktrees(workstationId, selected);
    if (failed) showToast({ title: failed.title, body: failed.lines.join('\n'), tone: 'error' });
  };
  const retry = async (r: WorktreeRow) => {
    try {
      await engineIntent(workstationId, 'retry', r.engine.id);
    } catch (failure: unknown) {
      showToast({ title: t.archived.couldNotRetry, body: failureMessage(failure), tone: 'error' });
    }
  };
  if (rows.length === 0) return <p className={styles.muted}>{worktreeTexts.empty}</p>;
  return (
    <div data-testid="worktree-list">
      {[...byProject].map(([project, list]) => (
        <section key={project} className={styles.group}>
          <h3>
            {project} <span className={styles.muted}>{worktreeTexts.count(list.length)} · {sizeText(list.reduce((n, r) => n + r.sizeKib, 0))}</span>
          </h3>
          <ul className={styles.rows}>
            {list.map((r) => {
              const state = removing.has(r.path) ? 'removing' : r.engine.state;
              return (
                <li key={r.path} className={styles.row} data-worktree={r.path} data-state={state}>
                  <input
                    type="checkbox"
                    aria-label={r.path}
                    disabled={!r.removable || removing.has(r.path)}
                    checked={chosen.has(r.path)}
                    onChange={(e) => setChosen((c) => {
                      const next = new Set(c);
                      if (e.target.checked) next.add(r.path);
                      else next.delete(r.path);
                      return next;
                    })}
                  />
                  <span className={styles.name}>{r.path.split('/').pop()}</span>
                  <span className={styles.muted}>{r.branch ?? ''}</span>
                  <span className={styles.muted}>{sizeText(r.sizeKib, r.sizeNote)}</span>
                  <span className={styles.state}>{stateLabels[state] ?? state}</span>
                  {r.sessions.length > 0 && <span className={styles.muted}>{`${worktreeTexts.usedBy} ${r.sessions.join(', ')}`}</span>}
                  {state.endsWith('_failed') && state !== 'create_failed' && <Button onClick={() => void retry(r)}>{t.archived.retryWorktree}</Button>}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
      <Button tone="danger" disabled={selected.length === 0} onClick={() => setConfirming(true)}>
        {worktreeTexts.remove(Math.max(1, selected.length))}
      </Button>
      {confirming && (
        <Dialog
          title={worktreeTexts.remove(selected.length)}
          onClose={() => setConfirming(false)}
          actions={
            <>
              <Button onClick={() => setConfirming(false)}>{worktreeTexts.cancel}</Button>
              <Button tone="danger" onClick={() => void remove()}>
                {worktreeTexts.remove(selected.length)}
              </Button>
            </>
          }
        >
          {worktreeTexts.removeBody}
        </Dialog>
      )}
    </div>
  );
}

function ArchivedList({ workstationId }: { workstationId: string }) {
  const [deleting, setDeleting] = useState<string | null>(null);
  const rows = archivedSessions(workstationId);
  const act = async (intent: 'restore' | 'retry' | 'delete_archive', subject: string, failTitle: string) => {
    try {
      await engineIntent(workstationId, intent, subject);
      if (intent === 'delete_archive') setChats(discussionStore.get().chats.filter((c) => c.sessionId !== subject));
    } catch (failure: unknown) {
      showToast({ title: failTitle, body: failureMessage(failure), tone: 'error' });
    }
  };
  if (rows.length === 0) return <p className={styles.muted}>{t.archived.empty}</p>;
  return (
    <ul className={styles.rows} data-testid="archived-list">
      {rows.map((r) => (
        <li key={r.session} className={styles.row} data-session={r.session}>
          <span className={styles.name}>{r.title}</span>
          <span className={styles.muted}>{r.project}</span>
          <span className={styles.muted}>{r.archivedAt === null ? t.archived.unknownSize : new Date(r.archivedAt).toLocaleString()}</span>
          <span className={styles.muted}>{r.failedWorktree ? (stateLabels[r.failedWorktree.state] ?? r.failedWorktree.state) : sizeText(r.sizeKib, r.sizeNote)}</span>
          {r.failedWorktree && <Button onClick={() => void act('retry', r.failedWorktree!.id, t.archived.couldNotRetry)}>{t.archived.retryWorktree}</Button>}
          <Button onClick={() => void act('restore', r.session, t.archived.restore)}>{t.archived.restore}</Button>
          <Button tone="danger" onClick={() => setDeleting(r.session)}>
            {t.archived.delete}
          </Button>
        </li>
      ))}
      {deleting && (
        <Dialog
          title={t.archived.deleteTitle}
          onClose={() => setDeleting(null)}
          actions={
            <>
              <Button onClick={() => setDeleting(null)}>{worktreeTexts.cancel}</Button>
              <Button tone="danger" onClick={() => (setDeleting(null), void act('delete_archive', deleting, t.archived.couldNotDelete))}>
                {t.archived.delete}
              </Button>
            </>
          }
        >
          {t.archived.deleteBody}
        </Dialog>
      )}
    </ul>
  );
}

export function WorktreeTable({ workstationId }: { workstationId: string }) {
  return <Gate workstationId={workstationId}>{() => <WorktreeList workstationId={workstationId} />}</Gate>;
}

export function ArchivedTable({ workstationId }: { workstationId: string }) {
  return <Gate workstationId={workstationId}>{() => <ArchivedList workstationId={workstationId} />}</Gate>;
}
