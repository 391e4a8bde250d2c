// The lines above a transcript: the parent relation (with the approvals a fork carried over), the transcripts and
// plans attached to the first message, a failed worktree with its retry, background agents at work.
import { useState } from 'react';

import type { UserBlock } from '../../app/discussions/blocks';
import { engineIntent, engineStore, sessionView, sessionWorktree } from '../../app/discussions/engine';
import type { Discussion } from '../../app/discussions/records';
import { sendHooks } from '../../app/discussions/sending';
import { discussionTexts } from '../../app/discussions/texts';
import { showToast } from '../../app/session/toasts';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { approvalStore } from './requests';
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
  carried: (n: number) => `${n === 1 ? '1 approval' : `${n} approvals`} carried over`,
  attached: { transcript: 'Attached transcript', plan: 'Attached plan' } as Record<'transcript' | 'plan', string>,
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

export type Attached = { kind: 'transcript' | 'plan'; title: string; text: string };

// The transcripts and plans a message carries as context blocks, in their order.
export function attachedTo(text: string): Attached[] {
  const out: Attached[] = [];
  for (const m of text.matchAll(/<quarn-context kind="(transcript|plan)" title="([^"]*)">\n?([\s\S]*?)\n?<\/quarn-context>/g))
    out.push({ kind: m[1] as Attached['kind'], title: m[2]!, text: m[3]! });
  return out;
}

function AttachedLine({ a }: { a: Attached }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={styles.headerBlock} data-testid="attached-context" data-kind={a.kind}>
      <div className={styles.headerLine}>
        <span className={styles.meta}>{headerTexts.attached[a.kind]}</span>
        <button type="button" className={styles.link} aria-expanded={open} onClick={() => setOpen(!open)}>
          {a.title}
        </button>
      </div>
      {open && <pre className={styles.attachedText}>{a.text}</pre>}
    </div>
  );
}

// A fork's approvals that came with it from the discussion it was forked from.
function CarriedApprovals({ id }: { id: string }) {
  const items = useStore(approvalStore, (s) => s.lists[id]?.items);
  const carried = (items ?? []).filter((a) => a.carriedFrom && a.carriedFrom.id !== id);
  if (carried.length === 0) return null;
  return (
    <span className={styles.meta} data-testid="carried-approvals" title={carried.map((a) => `${a.tool} ${a.pattern}`.trim()).join('\n')}>
      {' · '}
      {headerTexts.carried(carried.length)}
    </span>
  );
}

export function HeaderLines({ d, first }: { d: Discussion; first: UserBlock | null }) {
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
          {d.parent.relation === 'fork' && <CarriedApprovals id={d.id} />}
        </div>
      )}
      {first && attachedTo(first.text).map((a, i) => <AttachedLine key={i} a={a} />)}
      {d.workstationId && <FailedWorktree workstationId={d.workstationId} discussionId={d.id} />}
      {running.length > 0 && (
        <div className={styles.headerLine} data-testid="background-agents">
          {discussionTexts.waitingFor(running.length, running[0]!.name ?? running[0]!.description ?? null)}
        </div>
      )}
    </>
  );
}
