// The mirror of each workstation's engine state: its views of worktrees, sessions and pull requests kept from the
// engine stream, the stream's health, and the intents that change the engine's entities.
import { z } from 'zod';

import { Retry } from '../../base/retry';
import { createStore } from '../../base/store';
import { callCore } from '../../core/call';
import { listenCore } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { recordUiEvent } from '../../core/telemetry';
import { workstationCall } from './sessions';
import { discussionTexts as t } from './texts';

const entityId = z.string().regex(/^[a-z0-9][a-z0-9_-]{0,63}$/);
const base = { id: entityId, reason: z.string().optional(), message: z.string().optional() };
const worktreeStates = ['gone', 'creating', 'ready', 'saving', 'removing', 'archived', 'restoring', 'expired', 'tracked_foreign', 'create_failed', 'save_failed', 'remove_failed', 'restore_failed'] as const;
const sessionStates = ['closed', 'starting', 'idle', 'working', 'waiting_for_you', 'interrupting', 'failed', 'archived'] as const;
const pullRequestStates = ['unknown', 'looking_up', 'none', 'open', 'merged', 'closed', 'unreadable'] as const;

const worktreeFacts = z.object({
  project: z.string(),
  worktree: z.string().optional(),
  folder: z.string(),
  path: z.string(),
  branch: z.string().optional(),
  size_kib: z.number().int().nonnegative(),
  size_unread: z.string().optional(),
});
const sessionFacts = z.object({
  session: z.string(),
  project: z.string(),
  worktree: z.string().optional(),
  worktree_id: entityId.optional(),
  pull_request_id: entityId.optional(),
  title: z.string().optional(),
  archived_at: z.string().optional(),
  archive_kib: z.number().int().nonnegative().optional(),
  archive_unread: z.string().optional(),
});
const pullRequestFacts = z.object({
  head_commit: z.string().optional(),
  branch: z.string(),
  number: z.number().int().positive().optional(),
  url: z.string().optional(),
  checks: z.enum(['pending', 'passing', 'failing']).optional(),
});

const fullView = z.union([
  z.object({ kind: z.literal('worktree'), state: z.enum(worktreeStates), worktree: worktreeFacts, ...base }).strict(),
  z.object({ kind: z.literal('session'), state: z.enum(sessionStates), session: sessionFacts, ...base }).strict(),
  z.object({ kind: z.literal('pull_request'), state: z.enum(pullRequestStates), pull_request: pullRequestFacts, ...base }).strict(),
]);
const bareView = z.union([
  z.object({ kind: z.literal('worktree'), state: z.enum(worktreeStates), ...base }).strict(),
  z.object({ kind: z.literal('session'), state: z.enum(sessionStates), ...base }).strict(),
  z.object({ kind: z.literal('pull_request'), state: z.enum(pullRequestStates), ...base }).strict(),
]);
const viewSchema = z.union([fullView, bareView]);
export type View = z.output<typeof viewSchema>;
export type WorktreeView = Extract<View, { worktree: unknown }>;
export type SessionView = Extract<View, { session: unknown }>;
export type PullRequestView = Extract<View, { pull_request: unknown }>;

const messageSchema = z.union([
  z.object({ kind: z.literal('snapshot'), sequence: z.number().int().nonnegative(), views: z.array(fullView) }),
  z.object({ kind: z.literal('view_changed'), sequence: z.number().int().min(1), view: viewSchema }),
  z.object({ kind: z.literal('resync_needed'), sequence: z.number().int(), message: z.string() }),
  z.object({ kind: z.literal('refused'), message: z.string() }),
]);
export type EngineMessage = z.output<typeof messageSchema>;

export function readEngineLine(text: string): EngineMessage {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { kind: 'refused', message: t.engineUnreadable + String(e) };
  }
  const read = messageSchema.safeParse(value);
  if (read.success) return read.data;
  return { kind: 'refused', message: t.engineUnreadable + (read.error.issues[0]?.message ?? '') };
}

export type Connection =
  | { state: 'connecting' }
  | { state: 'connected' }
  | { state: 'disconnected'; since: number; source: 'connection' | 'stream' }
  | { state: 'refused'; message: string; since: number };

export type Mirror = {
  sequence: number;
  hasSnapshot: boolean;
  views: Record<string, View>;
  connection: Connection;
  lastHeardAt: number | null;
};
export const emptyMirror = (): Mirror => ({ sequence: 0, hasSnapshot: false, views: {}, connection: { state: 'connecting' }, lastHeardAt: null });

const keyOf = (v: { kind: string; id: string }) => `${v.kind}:${v.id}`;
const removes = (v: View) => !('worktree' in v || 'session' in v || 'pull_request' in v) || (v.kind === 'worktree' && v.state === 'gone');

export type Applied = 'applied' | 'ignored' | 'resync' | 'refused';

// A message applied to the views; the connection and the stream's follow-up are the control's.
export function applyEngineMessage(m: Mirror, msg: EngineMessage): { mirror: Mirror; result: Applied } {
  switch (msg.kind) {
    case 'snapshot': {
      const views: Record<string, View> = {};
      for (const v of msg.views) if (!(v.kind === 'worktree' && v.state === 'gone')) views[keyOf(v)] = v;
      return { mirror: { ...m, views, sequence: msg.sequence, hasSnapshot: true }, result: 'applied' };
    }
    case 'view_changed': {
      if (!m.hasSnapshot) return { mirror: m, result: 'resync' };
      if (msg.sequence <= m.sequence) return { mirror: m, result: 'ignored' };
      if (msg.sequence > m.sequence + 1) return { mirror: m, result: 'resync' };
      const views = { ...m.views };
      if (removes(msg.view)) delete views[keyOf(msg.view)];
      else views[keyOf(msg.view)] = msg.view;
      return { mirror: { ...m, views, sequence: msg.sequence }, result: 'applied' };
    }
    case 'resync_needed':
      return { mirror: m, result: 'resync' };
    case 'refused':
      return { mirror: m, result: 'refused' };
  }
}

export const engineStore = createStore<{ mirrors: Record<string, Mirror> }>({ mirrors: {} });
export const mirrorOf = (workstationId: string): Mirror | undefined => engineStore.get().mirrors[workstationId];

function setMirror(workstationId: string, fn: (m: Mirror) => Mirror): void {
  engineStore.set((s) => ({ mirrors: { ...s.mirrors, [workstationId]: fn(s.mirrors[workstationId] ?? emptyMirror()) } }));
}

function dropMirror(workstationId: string): void {
  engineStore.set((s) => {
    const mirrors = { ...s.mirrors };
    delete mirrors[workstationId];
    return { mirrors };
  });
}

// ---- the stream's control ----------------------------------------------------------------------------------------

const FIRST_RETRY_MS = 2_000;
const LAST_RETRY_MS = 30_000;

type Control = {
  token: number;
  pending: boolean;
  stop: (() => Promise<void>) | null;
  retry: Retry;
  queue: Promise<void>;
};
const controls = new Map<string, Control>();
let tokens = 0;

const onQueue = (c: Control, step: () => Promise<void>) => {
  c.queue = c.queue.then(step, step);
  return c.queue;
};

function scheduleRetry(workstationId: string, c: Control): void {
  c.retry.schedule(() => {
    if (controls.get(workstationId) === c) open(workstationId, c);
  });
}

function markDisconnected(workstationId: string, source: 'connection' | 'stream'): void {
  setMirror(workstationId, (m) =>
    source === 'stream' && (m.connection.state === 'disconnected' || m.connection.state === 'refused')
      ? m
      : { ...m, connection: { state: 'disconnected', since: Date.now(), source } },
  );
}

function onLine(workstationId: string, c: Control, token: number, text: string): void {
  if (c.token !== token || controls.get(workstationId) !== c) return;
  const msg = readEngineLine(text);
  const { mirror, result } = applyEngineMessage(mirrorOf(workstationId) ?? emptyMirror(), msg);
  const now = Date.now();
  switch (result) {
    case 'applied':
      setMirror(workstationId, () => ({ ...mirror, connection: { state: 'connected' }, lastHeardAt: now }));
      c.retry.reset();
      break;
    case 'ignored':
      setMirror(workstationId, (m) => ({ ...m, lastHeardAt: now }));
      break;
    case 'resync':
      recordUiEvent({ kind: 'stream_resync', code: 'engine', workstation_id: workstationId });
      open(workstationId, c);
      break;
    case 'refused':
      setMirror(workstationId, (m) => ({ ...m, connection: { state: 'refused', message: msg.kind === 'refused' ? msg.message : '', since: now } }));
      recordUiEvent({ kind: 'odd_state', code: 'engine_line_unreadable', workstation_id: workstationId });
      c.token = ++tokens;
      c.retry.reset(LAST_RETRY_MS);
      void onQueue(c, () => closeStream(c));
      scheduleRetry(workstationId, c);
      break;
  }
}

async function closeStream(c: Control): Promise<void> {
  const stop = c.stop;
  c.stop = null;
  if (stop) await stop();
}

// Opens the stream (again); skipped while an open is queued.
function open(workstationId: string, c: Control): void {
  if (c.pending) return;
  c.pending = true;
  const token = (c.token = ++tokens);
  void onQueue(c, async () => {
    c.pending = false;
    await closeStream(c);
    if (c.token !== token || controls.get(workstationId) !== c) return;
    setMirror(workstationId, (m) => (m.connection.state === 'connected' ? m : { ...m, connection: { state: 'connecting' } }));
    const lines = await listenCore(`host-engine:${workstationId}`, (line) => onLine(workstationId, c, token, line));
    const end = await listenCore(`host-engine-end:${workstationId}`, () => {
      if (c.token !== token) return;
      markDisconnected(workstationId, 'stream');
      scheduleRetry(workstationId, c);
    });
    const lost = await listenCore(`host-engine-lost:${workstationId}`, () => {
      if (c.token === token) markDisconnected(workstationId, 'connection');
    });
    const stop = async () => {
      lines();
      end();
      lost();
      try {
        await callCore('host_engine_watch_stop', { workstationId });
      } catch (failure: unknown) {
        console.warn(`Couldn't stop the engine stream on ${workstationId}: ${failureMessage(failure)}`);
      }
    };
    try {
      await callCore('host_engine_watch_start', { workstationId });
    } catch (failure: unknown) {
      lines();
      end();
      lost();
      console.warn(`Couldn't open the engine stream on ${workstationId}: ${failureMessage(failure)}`);
      if (c.token === token) scheduleRetry(workstationId, c);
      return;
    }
    if (c.token !== token || controls.get(workstationId) !== c) await stop();
    else c.stop = stop;
  });
}

export function startEngine(workstationId: string): void {
  if (controls.has(workstationId)) return;
  const c: Control = { token: 0, pending: false, stop: null, retry: new Retry(FIRST_RETRY_MS, LAST_RETRY_MS), queue: Promise.resolve() };
  controls.set(workstationId, c);
  setMirror(workstationId, () => emptyMirror());
  open(workstationId, c);
}

export function stopEngine(workstationId: string): Promise<void> {
  const c = controls.get(workstationId);
  if (!c) return Promise.resolve();
  controls.delete(workstationId);
  c.token = ++tokens;
  c.retry.cancel();
  dropMirror(workstationId);
  return onQueue(c, () => closeStream(c));
}

export function stopEngines(): Promise<void> {
  return Promise.all([...controls.keys()].map(stopEngine)).then(() => {});
}

// "Retry now": a new open at once, with the delay back at its start.
export function retryEngineNow(workstationId: string): void {
  const c = controls.get(workstationId);
  if (!c) return startEngine(workstationId);
  c.retry.cancel();
  c.retry.reset();
  setMirror(workstationId, (m) => ({ ...m, connection: { state: 'connecting' } }));
  open(workstationId, c);
}

// ---- lookups -------------------------------------------------------------------------------------------------

export function worktreeViews(workstationId: string): WorktreeView[] {
  return Object.values(mirrorOf(workstationId)?.views ?? {}).filter((v): v is WorktreeView => 'worktree' in v);
}
export function sessionViews(workstationId: string): SessionView[] {
  return Object.values(mirrorOf(workstationId)?.views ?? {}).filter((v): v is SessionView => 'session' in v);
}
export function worktreeOf(workstationId: string, project: string, worktree: string): WorktreeView | undefined {
  return worktreeViews(workstationId).find((v) => v.worktree.project === project && v.worktree.worktree === worktree);
}
export function sessionView(workstationId: string, discussionId: string): SessionView | undefined {
  return sessionViews(workstationId).find((v) => v.session.session === discussionId);
}
export function sessionWorktree(workstationId: string, s: SessionView): WorktreeView | undefined {
  const views = mirrorOf(workstationId)?.views ?? {};
  if (s.session.worktree_id) {
    const v = views[`worktree:${s.session.worktree_id}`];
    return v && 'worktree' in v ? v : undefined;
  }
  return s.session.worktree ? worktreeOf(workstationId, s.session.project, s.session.worktree) : undefined;
}
export function sessionPullRequest(workstationId: string, s: SessionView): PullRequestView | undefined {
  const v = s.session.pull_request_id ? mirrorOf(workstationId)?.views[`pull_request:${s.session.pull_request_id}`] : undefined;
  return v && 'pull_request' in v ? (v as PullRequestView) : undefined;
}

// ---- intents -------------------------------------------------------------------------------------------------

export type Intent = 'archive' | 'restore' | 'delete_archive' | 'refresh_pull_request' | 'remove_worktree' | 'retry';
const entityKinds: Record<Intent, 'session' | 'pull_request' | 'worktree'> = {
  archive: 'session',
  restore: 'session',
  delete_archive: 'session',
  refresh_pull_request: 'pull_request',
  remove_worktree: 'worktree',
  retry: 'worktree',
};

const answerSchema = z.object({
  intent: z.string(),
  entity_kind: z.string(),
  entity: z.string(),
  accepted: z.boolean(),
  state: z.string(),
  code: z.string().optional(),
  reason: z.string().optional(),
});

export class IntentRefused extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly state: string,
  ) {
    super(message);
  }
}

export async function engineIntent(workstationId: string, intent: Intent, subject: string, stopsTurn = false) {
  const answer = answerSchema.parse(
    await workstationCall(workstationId, 'host_engine_intent', { workstationId, intent, entityKind: entityKinds[intent], subject, stopsTurn }),
  );
  if (!answer.accepted) {
    const code = answer.code ?? 'intent_refused';
    throw new IntentRefused(answer.reason ?? t.refusedIntent(intent, code), code, answer.state);
  }
  return answer;
}

// ---- lists from the views -----------------------------------------------------------------------------------

const failedWorktree = ['create_failed', 'save_failed', 'remove_failed', 'restore_failed'];

export type ArchivedRow = {
  session: string;
  project: string;
  title: string;
  archivedAt: number | null;
  sizeKib: number;
  sizeNote?: string;
  failedWorktree?: WorktreeView;
};

export function archivedSessions(workstationId: string): ArchivedRow[] {
  const rows = sessionViews(workstationId)
    .filter((v) => v.state === 'archived')
    .map((v) => {
      const at = v.session.archived_at ? Date.parse(v.session.archived_at) : NaN;
      const row: ArchivedRow = {
        session: v.session.session,
        project: v.session.project,
        title: v.session.title ?? v.session.session,
        archivedAt: Number.isNaN(at) ? null : at,
        sizeKib: v.session.archive_kib ?? 0,
      };
      if (v.session.archive_unread) row.sizeNote = v.session.archive_unread;
      const w = sessionWorktree(workstationId, v);
      if (w && failedWorktree.includes(w.state)) row.failedWorktree = w;
      return row;
    });
  return rows.sort((a, b) => (a.archivedAt === null ? 1 : b.archivedAt === null ? -1 : b.archivedAt - a.archivedAt));
}

export type WorktreeRow = {
  project: string;
  path: string;
  origin: 'session' | 'other';
  sessions: string[];
  branch?: string;
  sizeKib: number;
  sizeNote?: string;
  removable: boolean;
  refusal?: string;
  engine: { id: string; state: string; message?: string };
};

export function worktreeRows(workstationId: string): WorktreeRow[] {
  const sessions = sessionViews(workstationId).filter((s) => s.state !== 'archived');
  return worktreeViews(workstationId)
    .filter((v) => !['gone', 'archived', 'expired'].includes(v.state))
    .map((v) => {
      const naming = sessions.filter((s) => s.session.worktree_id === v.id).map((s) => s.session.session);
      const row: WorktreeRow = {
        project: v.worktree.project,
        path: v.worktree.path,
        origin: naming.length > 0 ? 'session' : 'other',
        sessions: naming,
        sizeKib: v.worktree.size_kib,
        removable: naming.length === 0 && ['ready', 'tracked_foreign', 'remove_failed'].includes(v.state),
        engine: { id: v.id, state: v.state, ...(v.message ? { message: v.message } : {}) },
      };
      if (v.worktree.branch) row.branch = v.worktree.branch;
      if (v.worktree.size_unread) row.sizeNote = v.worktree.size_unread;
      if (v.message) row.refusal = v.message;
      return row;
    });
}

export const removingPaths = createStore<{ paths: ReadonlySet<string> }>({ paths: new Set() });

// Removes worktrees, at most three at a time; the failures as "path: message" lines.
export async function removeWorktrees(workstationId: string, rows: readonly WorktreeRow[]): Promise<{ title: string; lines: string[] } | null> {
  const failures: string[] = [];
  const mark = (path: string, on: boolean) =>
    removingPaths.set((s) => {
      const paths = new Set(s.paths);
      if (on) paths.add(path);
      else paths.delete(path);
      return { paths };
    });
  let next = 0;
  const worker = async () => {
    while (next < rows.length) {
      const row = rows[next++]!;
      mark(row.path, true);
      try {
        await engineIntent(workstationId, 'remove_worktree', row.engine.id);
      } catch (failure: unknown) {
        failures.push(`${row.path}: ${failureMessage(failure)}`);
      } finally {
        mark(row.path, false);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(3, rows.length) }, worker));
  if (failures.length === 0) return null;
  return { title: failures.length === 1 ? t.worktrees.couldNotRemoveOne : t.worktrees.couldNotRemoveMany(failures.length), lines: failures };
}

const refreshed = new Set<string>();
// Asks the engine to look the pull request up again, once per workstation, view, head commit and reason.
export function refreshPullRequest(workstationId: string, view: PullRequestView, reason: string): void {
  const key = [workstationId, view.id, view.pull_request.head_commit ?? '', reason].join('\u0000');
  if (refreshed.has(key)) return;
  refreshed.add(key);
  engineIntent(workstationId, 'refresh_pull_request', view.id).catch((failure: unknown) =>
    console.warn(`Couldn't refresh the pull request ${view.id}: ${failureMessage(failure)}`),
  );
}

// The connection strip: nothing while connected or while first connecting; else the state with "Retry now".
export type Strip = null | { tone: 'progress' | 'warning'; text: string; lastHeardAt: number | null };
export function connectionStrip(m: Mirror | undefined): Strip {
  if (!m) return null;
  const c = m.connection;
  if (c.state === 'connected') return null;
  if (c.state === 'connecting') return m.lastHeardAt === null ? null : { tone: 'progress', text: t.connecting, lastHeardAt: m.lastHeardAt };
  if (c.state === 'refused') return { tone: 'warning', text: c.message, lastHeardAt: m.lastHeardAt };
  return { tone: 'warning', text: t.disconnected, lastHeardAt: m.lastHeardAt };
}

// A view that needs a fresh answer: answering once connected and heard since `askedAt`, late after 60 s.
export function freshness(m: Mirror | undefined, askedAt: number, now: number): 'answering' | 'waiting' | 'late' {
  if (m && m.connection.state === 'connected' && m.lastHeardAt !== null && m.lastHeardAt >= askedAt) return 'answering';
  return now - askedAt >= 60_000 ? 'late' : 'waiting';
}
