// The composer's "+" menu ("Session options"): a small menu with pages (linking an issue, a pull request or a
// branch, other sessions' transcripts and plans, the saved approvals) and the session's switches.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';

import { callRoute, routes } from '../../api/routes';
import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { isMac } from '../../core/window-kind';
import { attachedOf, composerStore, setAttached, setFlags } from '../../app/discussions/composer-store';
import { isOpen } from '../../app/discussions/records';
import { can } from '../../app/discussions/report';
import { snapshotsOf } from '../../app/discussions/snapshots';
import { discussionStore } from '../../app/discussions/store';
import type { Snapshot } from '../../app/discussions/text';
import { showToast } from '../../app/session/toasts';
import { Dialog } from '../../ui-kit/Dialog';
import { Button } from '../../ui-kit/Button';
import { answerTexts as a, type SavedApproval } from './answers';
import { composerUiTexts as c } from './composer';
import { emptyIssueText, issueOffer, issueRows, linkSource, linkTexts as t, matchLinkables, pullLink } from './links';
import { approvalStore, knownCount, loadApprovals, revoke } from './requests';
import styles from './Composer.module.css';

type Page = 'main' | 'issue' | 'pull' | 'transcripts' | 'approvals';
const pageTitles: Record<Exclude<Page, 'main'>, string> = {
  issue: t.linkIssue,
  pull: t.pullOrBranch,
  transcripts: t.transcripts,
  approvals: t.approvals,
};

export type SessionOptionsProps = {
  discussionId: string;
  workstationId: string;
  workspaceId: string | null;
  // An existing discussion (not a new-session composer): it offers transcripts, approvals and the preview check.
  existing: boolean;
  // Started on the workstation: the memories choice is made.
  started: boolean;
  onAddFiles: () => void;
};

export function SessionOptions(props: SessionOptionsProps) {
  const [page, setPage] = useState<Page | null>(null);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (page === null) return;
    const away = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node) && !(e.target as Element).closest?.('[role=dialog]')) setPage(null);
    };
    document.addEventListener('pointerdown', away, { capture: true });
    return () => document.removeEventListener('pointerdown', away, { capture: true });
  }, [page]);
  const close = () => setPage(null);
  return (
    <div
      className={styles.options}
      ref={root}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && page !== null) {
          e.stopPropagation();
          if (page === 'main') close();
          else setPage('main');
        }
      }}
    >
      <button
        type="button"
        className={styles.icon}
        aria-label={c.sessionOptions}
        title={c.sessionOptions}
        aria-haspopup="menu"
        aria-expanded={page !== null}
        data-testid="session-options"
        onClick={() => setPage(page === null ? 'main' : null)}
      >
        +
      </button>
      {page !== null && (
        <div className={styles.optionsMenu} role="menu" data-testid="session-options-menu" data-page={page}>
          {page !== 'main' && (
            <button type="button" className={styles.back} aria-label={t.back} onClick={() => setPage('main')}>
              <span aria-hidden="true">←</span>
              <span>{pageTitles[page]}</span>
            </button>
          )}
          {page === 'main' && <MainPage {...props} go={setPage} close={close} />}
          {page === 'issue' && props.workspaceId && <IssuePage {...props} workspaceId={props.workspaceId} close={close} />}
          {page === 'pull' && props.workspaceId && <PullPage {...props} workspaceId={props.workspaceId} close={close} />}
          {page === 'transcripts' && <TranscriptsPage {...props} close={close} />}
          {page === 'approvals' && <ApprovalsPage discussionId={props.discussionId} workstationId={props.workstationId} />}
        </div>
      )}
    </div>
  );
}

function Switch(props: { label: string; hint?: string; on: boolean; disabled?: boolean; onChange: (on: boolean) => void; testid: string }) {
  return (
    <label className={styles.switch} title={props.hint} data-testid={props.testid}>
      <span>{props.label}</span>
      <input type="checkbox" role="switch" checked={props.on} disabled={props.disabled} onChange={(e) => props.onChange(e.target.checked)} />
    </label>
  );
}

function MainPage(props: SessionOptionsProps & { go: (p: Page) => void; close: () => void }) {
  const { discussionId, workstationId } = props;
  const flags = useStore(composerStore, (s) => s.flags[discussionId]);
  const approvals = useStore(approvalStore, (s) => s.lists[discussionId]);
  const onHost = useStore(discussionStore, (s) => !!s.chats.find((c) => c.id === discussionId)?.live?.host);
  const showsApprovals = props.existing && onHost && can(workstationId, 'lists_approvals');
  useEffect(() => {
    if (showsApprovals && !approvals) void loadApprovals(discussionId);
  }, [showsApprovals, discussionId]); // eslint-disable-line react-hooks/exhaustive-deps
  const count = approvals?.items.length ?? 0;
  const item = (label: string, run: () => void, hint?: string, testid?: string) => (
    <button type="button" role="menuitem" className={styles.optionsItem} onClick={run} data-testid={testid}>
      <span>{label}</span>
      {hint && <span className={styles.hint}>{hint}</span>}
    </button>
  );
  return (
    <>
      {props.workspaceId && item(t.linkIssue, () => props.go('issue'), undefined, 'options-link-issue')}
      {props.workspaceId && item(t.pullOrBranch, () => props.go('pull'), undefined, 'options-link-pull')}
      {props.existing && item(t.transcripts, () => props.go('transcripts'), undefined, 'options-transcripts')}
      {item(
        c.addFiles,
        () => {
          props.close();
          props.onAddFiles();
        },
        isMac ? '⌘U' : 'Ctrl+U',
      )}
      {can(workstationId, 'keeps_memories') && (
        <Switch
          label={t.memories}
          hint={props.started ? t.memoriesAtStart : t.memoriesHint}
          on={flags?.memories ?? true}
          disabled={props.started}
          onChange={(on) => setFlags(discussionId, { memories: on })}
          testid="options-memories"
        />
      )}
      {showsApprovals && item(t.approvals, () => props.go('approvals'), knownCount(approvals) !== null ? a.approvalCount(count) : undefined, 'options-approvals')}
      {props.existing && (
        <Switch label={t.verifyInPreview} on={flags?.preview ?? false} onChange={(on) => setFlags(discussionId, { preview: on })} testid="options-preview" />
      )}
    </>
  );
}

function linked(props: { workspaceId: string; discussionId: string; close: () => void }, link: string): void {
  props.close();
  linkSource(props.workspaceId, props.discussionId, link).catch((failure: unknown) =>
    showToast({ title: t.couldNotLink, body: failureMessage(failure), tone: 'error' }),
  );
}

function IssuePage(props: SessionOptionsProps & { workspaceId: string; close: () => void }) {
  const [query, setQuery] = useState('');
  const issues = useQuery({ queryKey: ['issues', props.workspaceId], queryFn: () => callRoute(routes.issues, [props.workspaceId]), staleTime: 60_000 });
  const rows = issueRows(issues.data?.issues ?? []);
  const matches = matchLinkables(rows, query);
  const offer = issueOffer(query, rows);
  return (
    <div className={styles.optionsPage} data-testid="link-issue-page">
      <input autoFocus className={styles.search} placeholder={t.searchIssues} aria-label={t.searchIssues} value={query} onChange={(e) => setQuery(e.target.value)} />
      {offer && (
        <button type="button" className={styles.optionsItem} onClick={() => linked(props, offer.value)}>
          {offer.label}
        </button>
      )}
      {issues.isPending && <p className={styles.hint}>{t.loading}</p>}
      {issues.isError && (
        <p className={styles.error}>
          {t.issuesSource}: {failureMessage(issues.error)}{' '}
          <button type="button" className={styles.link} onClick={() => void issues.refetch()}>
            {t.tryAgain}
          </button>
        </p>
      )}
      {issues.isSuccess && matches.length === 0 && !offer && <p className={styles.hint}>{emptyIssueText(rows.length > 0, query)}</p>}
      {matches.map((r) => (
        <button type="button" key={r.key} className={styles.optionsItem} onClick={() => linked(props, r.url)}>
          <span>{r.key}</span>
          <span className={styles.hint}>{r.title}</span>
        </button>
      ))}
    </div>
  );
}

function PullPage(props: SessionOptionsProps & { workspaceId: string; close: () => void }) {
  const [query, setQuery] = useState('');
  const [pages, setPages] = useState<{ rows: Record<string, unknown>[]; cursor: string | null; state: 'loading' | 'failed' | 'ready'; error?: string }>({
    rows: [],
    cursor: null,
    state: 'loading',
  });
  const load = (cursor: string | null) => {
    setPages((p) => ({ ...p, state: 'loading' }));
    callRoute(routes.pullRequests, [props.workspaceId], { query: cursor ? { state: 'open', cursor } : { state: 'open' } }).then(
      (answer) => {
        const next = (answer as { next_cursor?: unknown }).next_cursor;
        setPages((p) => ({ rows: [...(cursor ? p.rows : []), ...answer.pull_requests], cursor: typeof next === 'string' ? next : null, state: 'ready' }));
      },
      (failure: unknown) => setPages((p) => ({ ...p, state: 'failed', error: failureMessage(failure) })),
    );
  };
  useEffect(() => load(null), [props.workspaceId]); // eslint-disable-line react-hooks/exhaustive-deps
  const kind = pullLink(query);
  const q = query.trim().toLowerCase();
  const shown = kind
    ? []
    : pages.rows.filter((p) => `${String(p.repository)}#${String(p.number)} ${String(p.title ?? '')}`.toLowerCase().includes(q));
  return (
    <div className={styles.optionsPage} data-testid="link-pull-page">
      <input autoFocus className={styles.search} placeholder={t.searchPulls} aria-label={t.searchPulls} value={query} onChange={(e) => setQuery(e.target.value)} />
      {(kind === 'pull_request' || kind === 'branch') && (
        <button type="button" className={styles.optionsItem} onClick={() => linked(props, query.trim())}>
          {kind === 'pull_request' ? t.linkPull : t.linkBranch}
        </button>
      )}
      {kind === 'other' && <p className={styles.hint}>{t.pasteLink}</p>}
      {!kind && pages.state === 'ready' && pages.rows.length === 0 && <p className={styles.hint}>{t.noPulls}</p>}
      {pages.state === 'failed' && (
        <p className={styles.error}>
          {pages.error}{' '}
          <button type="button" className={styles.link} onClick={() => load(null)}>
            {t.tryAgain}
          </button>
        </p>
      )}
      {shown.map((p) => (
        <button type="button" key={String(p.url ?? `${String(p.repository)}#${String(p.number)}`)} className={styles.optionsItem} onClick={() => linked(props, String(p.url ?? ''))}>
          <span>
            {String(p.repository)}#{String(p.number)}
          </span>
          <span className={styles.hint}>{String(p.title ?? '')}</span>
        </button>
      ))}
      {pages.state === 'loading' && <p className={styles.hint}>{t.loading}</p>}
      {!kind && pages.cursor && pages.state === 'ready' && (
        <button type="button" className={styles.link} onClick={() => load(pages.cursor)}>
          {t.loadMore}
        </button>
      )}
    </div>
  );
}

const noChats: never[] = [];

function TranscriptsPage(props: SessionOptionsProps & { close: () => void }) {
  const chats = useStore(discussionStore, (s) => s.chats ?? noChats);
  const others = chats.filter((c) => c.id !== props.discussionId && !c.creation && c.workstationId === props.workstationId && !c.archived);
  const [chosen, setChosen] = useState<Record<string, Snapshot['kind'][]>>({});
  const [busy, setBusy] = useState(false);
  const toggle = (id: string, kind: Snapshot['kind'], on: boolean) =>
    setChosen((c) => ({ ...c, [id]: on ? [...(c[id] ?? []), kind] : (c[id] ?? []).filter((k) => k !== kind) }));
  const picked = Object.entries(chosen).filter(([, kinds]) => kinds.length > 0);
  const attach = async () => {
    setBusy(true);
    try {
      const taken = (await Promise.all(picked.map(([id, kinds]) => snapshotsOf(id, kinds)))).flat();
      const kept = attachedOf(props.discussionId).snapshots.filter((s) => !taken.some((x) => x.id === s.id));
      setAttached(props.discussionId, { snapshots: [...kept, ...taken] });
      props.close();
    } catch (failure: unknown) {
      showToast({ title: t.couldNotAttachSnapshots, body: failureMessage(failure), tone: 'error' });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className={styles.optionsPage} data-testid="transcripts-page">
      {others.length === 0 && <p className={styles.hint}>{t.noOtherChats}</p>}
      {others.map((c) => (
        <div key={c.id} className={styles.snapshotRow}>
          <span className={styles.snapshotTitle}>{c.title}</span>
          {(['transcript', 'plan'] as const).map((kind) => (
            <label key={kind}>
              <input type="checkbox" checked={chosen[c.id]?.includes(kind) ?? false} onChange={(e) => toggle(c.id, kind, e.target.checked)} />
              {kind === 'transcript' ? t.transcript : t.plan}
            </label>
          ))}
        </div>
      ))}
      <button type="button" className={styles.send} disabled={busy || picked.length === 0} onClick={() => void attach()}>
        {t.attach}
      </button>
    </div>
  );
}

function ApprovalsPage({ discussionId, workstationId }: { discussionId: string; workstationId: string }) {
  const list = useStore(approvalStore, (s) => s.lists[discussionId]);
  const d = useStore(discussionStore, (s) => s.chats.find((c) => c.id === discussionId));
  const [asking, setAsking] = useState<SavedApproval | null>(null);
  useEffect(() => void loadApprovals(discussionId), [discussionId]);
  const busy = !!d && isOpen(d.status);
  const working = d?.status === 'working';
  const blocked = working && !can(workstationId, 'stops_turn_for_actions');
  const items = list?.items ?? [];
  return (
    <div className={styles.optionsPage} data-testid="approvals-page">
      {knownCount(list) !== null && <p className={styles.hint}>{a.approvalCount(items.length)}</p>}
      {list?.state === 'ready' && items.length === 0 && <p className={styles.hint}>{a.noApprovals}</p>}
      {list?.state === 'loading' && items.length === 0 && <p className={styles.hint}>{t.loading}</p>}
      {list?.state === 'failed' && (
        <p className={styles.error}>
          {t.couldNotListApprovals}: {list.error}{' '}
          <button type="button" className={styles.link} onClick={() => void loadApprovals(discussionId)}>
            {t.tryAgain}
          </button>
        </p>
      )}
      {items.map((item) => (
        <div key={item.id} className={styles.approvalRow} data-testid="approval-row">
          <div>
            <code>{item.pattern}</code>
            <span className={styles.hint}>
              {item.tool}
              {item.carriedFrom ? ` · ${a.carriedFrom(item.carriedFrom.title || item.carriedFrom.id)}` : ''}
              {item.savedAt !== undefined ? ` · ${new Date(item.savedAt).toLocaleString()}` : ''}
            </span>
          </div>
          <button
            type="button"
            disabled={blocked}
            title={blocked ? a.revokeNeedsUpdate : undefined}
            onClick={() => (busy ? setAsking(item) : void revoke(discussionId, item.id, false))}
          >
            {a.revoke}
          </button>
        </div>
      ))}
      {asking && (
        <Dialog
          title={a.revokeTitle}
          onClose={() => setAsking(null)}
          actions={
            <>
              <Button onClick={() => setAsking(null)}>{t.cancel}</Button>
              <Button
                tone="primary"
                onClick={() => {
                  const id = asking.id;
                  setAsking(null);
                  void revoke(discussionId, id, true);
                }}
              >
                {a.stopAndRevoke}
              </Button>
            </>
          }
        >
          <p>
            {working ? a.stillWorking : a.waitingForYou} {a.revokeStops}
          </p>
        </Dialog>
      )}
    </div>
  );
}
