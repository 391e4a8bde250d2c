// Steering a discussion: starting it on the workstation, sending now or into the queue, stopping the agent,
// rewinding, forking, renaming, archiving, continuing in a new discussion and recovering a message whose delivery
// is unknown. Each operation changes the record and its blocks at once and then calls one core command.
import { z } from 'zod';

import { callRoute, routes } from '../../api/routes';
import { createStore } from '../../base/store';
import { failureCode, failureMessage, hasCode, isSessionAbsent } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import type { CoreArgs } from '../../core/generated/commands';
import { showToast } from '../session/toasts';
import { appStore } from '../session/stores';
import { openSignIn } from './sign-in';
import { stopPanelTerminals } from '../terminals/tabs';
import { panelIdOf } from '../windows/session-panels';
import type { Block, ContextItem, TurnEndBlock, UserBlock } from './blocks';
import { newSessionId, wireChoice, withoutInstructions, type AgentStyle, type ModelChoice } from './choices';
import { restartFromScratch, startFollowing, openDiscussion } from './follow';
import { readLine } from './lines';
import { cleanTitle, isOpen, type Discussion, type Status } from './records';
import { can, fetchReport, reportOf, type Capability } from './report';
import { trackStart, workstationCall, guards } from './sessions';
import { blocksOf, discussionStore, findChat, patchSession, setBlocks, setChats } from './store';
import { engineIntent } from './engine';
import { discussionTexts as t } from './texts';
import { startWatch } from './watch';

const s = t.sending;

// ---- what the rest of the interface supplies -----------------------------------------------------------------

// The composer's draft of each discussion, the tab to open and the sign-in to begin: the composer, the shell and
// the sign-in feature put their own in; until then the drafts are kept here.
const drafts = new Map<string, string>();
export const sendHooks = {
  draft: (id: string): string => drafts.get(id) ?? '',
  setDraft: (id: string, text: string): void => void drafts.set(id, text),
  clearContext: (_id: string): void => {},
  openChat: (_id: string): void => {},
  openNewChat: (): void => {},
  activeChat: (): string | null => null,
  // The timer of the retries and the run registration's race; tests play it.
  sleep: (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms)),
  now: (): number => Date.now(),
};

function workspaceOf(): string | null {
  const app = appStore.get();
  return discussionStore.get().workspaceId ?? (app.phase === 'signed_in' ? app.workspaceId : null);
}
const workstationOf = (d: Discussion) => d.workstationId ?? discussionStore.get().workstationId ?? '';
const capsOf = (d: Discussion) => reportOf(workstationOf(d))?.capabilities ?? {};
const has = (d: Discussion, c: Capability) => can(workstationOf(d), c);

// Puts text in front of the composer's draft, a blank line between.
function putBack(id: string, text: string): void {
  const draft = sendHooks.draft(id);
  sendHooks.setDraft(id, [text, draft].filter((x) => x.trim() !== '').join('\n\n'));
}

// ---- starting ------------------------------------------------------------------------------------------------

export type StartOptions = {
  agentStyle?: AgentStyle | null;
  prepareOnly?: boolean;
  memories?: 'all' | 'member' | 'none' | null;
  forkSource?: string;
  checksOutOnFirstChange?: boolean;
  startBranch?: string;
  // The pull request's head branch as read again just before the start.
  pullRequestHead?: () => Promise<string | null>;
};

export class Refusal extends Error {}

const RUN_RACE_MS = 5_000;

// Registers the discussion as a run. The PUT races a timer: an answer after it still counts; a failure before it
// is shown and gives false.
export async function registerRun(d: Discussion): Promise<boolean> {
  const workspaceId = workspaceOf();
  if (!workspaceId) return false;
  let settled = false;
  const put = callRoute(routes.registerRun, [workspaceId, d.id], { body: { title: cleanTitle(d.title), agent: d.agent ?? 'claude', project: d.project || '~' } }).then(
    () => true,
    (failure: unknown) => {
      showToast({ title: s.couldNotRecordRun, body: failureMessage(failure), tone: 'error' });
      return false;
    },
  );
  const late = sendHooks.sleep(RUN_RACE_MS).then(() => (settled ? false : true));
  const first = await Promise.race([put.then((ok) => ({ ok, from: 'put' as const })), late.then((ok) => ({ ok, from: 'timer' as const }))]);
  settled = true;
  return first.from === 'put' ? first.ok : true;
}

// The start request as the core reads it.
type StartArgs = CoreArgs<'host_start'>['start'];
export function startRequest(d: Discussion, o: StartOptions, isRun: boolean): StartArgs {
  const caps = capsOf(d);
  const agent = d.agent ?? 'claude';
  const origin: StartArgs['origin'] = d.live?.agentSession
    ? { kind: 'resume', agent_session: d.live.agentSession }
    : o.forkSource
      ? { kind: 'fork', agent_session: o.forkSource }
      : null;
  const start: StartArgs = {
    workstationId: workstationOf(d),
    discussionId: d.id,
    agent,
    agentStyle: o.agentStyle ?? null,
    project: d.project || '~',
    worktree: d.worktree ?? null,
    branch: d.worktree ? (o.startBranch ?? d.branch) || null : null,
    pullRequestUrl: d.pullRequestUrl ?? null,
    session: d.worktree ? null : (d.sessionId ?? null),
    title: cleanTitle(d.title),
    mode: d.mode ?? 'ask_first',
    origin,
    choice: wireChoice(caps, choiceOf(d)),
    memories: caps.keeps_memories ? (o.memories ?? null) : null,
    isRun,
    prepareOnly: o.prepareOnly ?? false,
    generateTitle: caps.generates_session_titles === true && origin === null && !d.parent,
    checksOutOnFirstChange: o.checksOutOnFirstChange ?? false,
    link: d.parent?.relation === 'review' && caps.links_discussions ? { parent: d.parent.id, relation: 'review' as const } : null,
  };
  return start;
}

export function choiceOf(d: Discussion): ModelChoice {
  const c: ModelChoice = { agent: d.agent ?? 'claude' };
  if (d.model) c.model = d.model;
  if (d.effort) c.effort = d.effort;
  if (d.fast !== undefined) c.fast = d.fast;
  if (d.contextWindow) c.contextWindow = d.contextWindow;
  return c;
}

async function checkStart(d: Discussion, o: StartOptions): Promise<void> {
  const caps = capsOf(d);
  if (d.pullRequestUrl) {
    if (!caps.links_pull_requests) throw new Refusal(s.needsPullRequestLinks);
    const branch = o.startBranch ?? d.branch;
    if (!/^https?:\/\/[^/]+\/.+\/pull\/\d+/.test(d.pullRequestUrl) || !branch || !d.worktree) throw new Refusal(s.newSessionOnBranch);
    if (o.pullRequestHead && (await o.pullRequestHead()) !== branch) throw new Refusal(s.pullRequestBranchChanged);
  }
  if (o.agentStyle && !caps.agent_output_style) throw new Refusal(s.needsAgentStyle);
  if (d.mode === 'supervised' && !caps.supervised_mode) throw new Refusal(s.needsSupervised);
  if (o.prepareOnly && !caps.prepares_sessions) throw new Refusal(s.needsPrepare);
}

const starting = new Map<string, Promise<void>>();

// Starts the discussion on the workstation, at most once at a time: a second caller waits for the first.
export function startDiscussion(id: string, o: StartOptions = {}): Promise<void> {
  const running = starting.get(id);
  if (running) return running;
  const start = (async () => {
    const d = findChat(id);
    if (!d || d.live?.host) return;
    patchSession(id, (r) => ({ ...r, creation: 'starting' }));
    try {
      await checkStart(d, o);
      const isRun = !o.prepareOnly && has(d, 'reports_runs') ? await registerRun(d) : false;
      const request = startRequest(findChat(id) ?? d, o, isRun);
      await remoteCall('host_start', { start: request });
      patchSession(id, (r) => {
        const next: Discussion = { ...r, live: { ...(r.live ?? { allowed: [], loaded: true }), host: { queue: [] } } };
        delete next.creation;
        return next;
      });
    } catch (failure: unknown) {
      patchSession(id, (r) => ({ ...r, creation: isSessionAbsent(failure) ? 'unknown' : 'failed' }));
      throw failure;
    }
  })();
  // Forgotten once settled (a start with nothing to do settles before it is even kept).
  starting.set(id, start);
  const forget = () => starting.get(id) === start && starting.delete(id);
  start.then(forget, forget);
  trackStart(id, start);
  return start;
}

// ---- sending ---------------------------------------------------------------------------------------------------

export type Outcome = { kind: 'sent' } | { kind: 'unknown'; message: string } | { kind: 'failed'; message: string; code?: string };

export const refusedCodes = ['invalid_input', 'not_signed_in', 'from_agent', 'host_restarting', 'host_outdated', 'unknown_discussion', 'project_unavailable'];

export function replyAction(action: unknown): 'shown' | 'queued' | 'unknown' {
  if (action === 'start_turn' || action === 'steer' || action === 'already_sent') return 'shown';
  if (action === 'queue' || action === 'open_and_queue') return 'queued';
  return 'unknown';
}

export type Parent = { title?: string; pullRequest?: { number: number; url: string }; merged?: boolean; changedFiles?: string[] };

// The text as sent: a continuation's summary of its parent first, the context items last.
export function composeText(text: string, context: readonly ContextItem[], continuing: Parent | null): string {
  let out = text;
  if (continuing) {
    const opening = continuing.pullRequest && continuing.merged ? `#${continuing.pullRequest.number} is merged.` : s.continuesEarlier;
    const parts = [opening];
    if (continuing.title) parts.push(`Previous session: "${continuing.title}".`);
    if (continuing.pullRequest) parts.push(`Its pull request: ${continuing.pullRequest.url}`);
    if (continuing.changedFiles && continuing.changedFiles.length > 0) parts.push(`Files it changed: ${continuing.changedFiles.slice(0, 20).join(', ')}`);
    out = `${parts.join(' ')}\n\n${out}`;
  }
  if (context.length > 0) out += `\n\nContext: ${context.map((c) => `${c.provider}: ${c.label}`).join('; ')}`;
  return out;
}

export type SendInput = {
  text: string;
  delivery?: 'now' | 'queue';
  attachments?: string[];
  context?: ContextItem[];
  forward?: { from: string; turn: number; title: string };
  // A retry of a block already shown: its message identifier and no new block.
  again?: { messageId?: string };
  parent?: Parent | null;
  // How the discussion starts when this message is its first.
  start?: StartOptions;
};

const RESTART_RETRY_MS = 2_000;
const RESTART_RETRIES = 5;

async function sendCall(d: Discussion, text: string, input: SendInput, messageId: string | undefined): Promise<unknown> {
  const workstationId = workstationOf(d);
  const delivery = input.delivery ?? 'now';
  if (input.forward && messageId) {
    const send: CoreArgs<'host_send_answer'>['send'] = { workstationId, discussionId: d.id, delivery, message: text, messageId, forward: { from: input.forward.from, turn: input.forward.turn } };
    return remoteCall('host_send_answer', { send });
  }
  const attachments = input.attachments && input.attachments.length > 0 ? input.attachments : null;
  const args: CoreArgs<'host_send'> = { workstationId, discussionId: d.id, delivery, message: text, messageId: messageId ?? null, attachments, choice: wireChoice(capsOf(d), choiceOf(d)) };
  return remoteCall('host_send', args);
}

async function sendWithRetries(d: Discussion, text: string, input: SendInput, messageId: string | undefined): Promise<unknown> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await sendCall(d, text, input, messageId);
    } catch (failure: unknown) {
      if (!hasCode(failure, 'host_restarting') || attempt >= RESTART_RETRIES) throw failure;
      await sendHooks.sleep(RESTART_RETRY_MS);
    }
  }
}

const newMessageId = () => (typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `m_${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`);

function userIndex(id: string, messageId: string | undefined, text: string): number {
  const list = blocksOf(id);
  for (let i = list.length - 1; i >= 0; i--) {
    const b = list[i]!;
    if (b.type !== 'user') continue;
    if (messageId !== undefined ? b.messageId === messageId : b.isSending && b.text === text) return i;
  }
  return -1;
}

function patchUser(id: string, at: number, fn: (b: UserBlock) => UserBlock | null): void {
  const list = blocksOf(id);
  const b = list[at];
  if (!b || b.type !== 'user') return;
  const next = fn(b);
  setBlocks(id, next ? list.map((x, i) => (i === at ? next : x)) : list.filter((_, i) => i !== at));
}

// Sends a message now (or into the queue): the steps in order, each changing the record or its blocks first.
export async function sendMessage(id: string, input: SendInput): Promise<Outcome> {
  const d0 = findChat(id);
  if (!d0) return { kind: 'failed', message: s.noLongerAvailable };
  const workstationId = workstationOf(d0);
  const hasUserBlock = blocksOf(id).some((b) => b.type === 'user');
  const continuing = d0.parent?.relation === 'continue' && !hasUserBlock ? (input.parent ?? { title: d0.parent.title }) : null;
  const text = input.again ? input.text : composeText(input.text, input.context ?? [], continuing);
  const messageId = input.again ? input.again.messageId : has(d0, 'sends_message_ids') ? newMessageId() : undefined;

  // The optimistic block.
  if (!input.again) {
    const block: UserBlock = { type: 'user', text, at: sendHooks.now(), isSending: true };
    if (input.context && input.context.length > 0) block.context = input.context;
    if (input.attachments && input.attachments.length > 0) block.attachments = input.attachments.map((name) => ({ name }));
    if (messageId) block.messageId = messageId;
    if (d0.fast) block.fast = true;
    setBlocks(id, [...blocksOf(id), block]);
    if (!input.context) sendHooks.clearContext(id);
  }

  // The agent path must be known.
  const before = reportOf(workstationId)?.turnPath;
  let path = before;
  if (path !== 'session_host') {
    try {
      path = await fetchReport(workstationId);
    } catch (failure: unknown) {
      return refuse(id, text, messageId, 'agent_unchecked', `${s.agentUnchecked} ${failureMessage(failure)}`, null);
    }
    if (before === 'agent_outdated' && path === 'session_host') void startWatch(workstationId, true);
  }
  if (path === 'agent_outdated') return refuse(id, text, messageId, 'host_outdated', s.agentOutdated, null);

  // An archived discussion comes back first.
  if (findChat(id)?.archived) {
    patchSession(id, (r) => ({ ...r, archived: false }));
    try {
      await engineIntent(workstationId, 'restore', id);
    } catch (failure: unknown) {
      showToast({ title: s.couldNotRestore, body: failureMessage(failure), tone: 'error' });
    }
  }

  const statusBefore = findChat(id)?.status ?? d0.status;
  const markedAt = sendHooks.now();
  patchSession(id, (r) => {
    const live = r.live ? { ...r.live, loaded: true } : { allowed: [], loaded: true };
    if (isOpen(r.status)) return { ...r, live };
    const host = live.host ? { ...live.host, workingSince: markedAt } : undefined;
    return { ...r, status: 'working', updatedAt: markedAt, live: host ? { ...live, host } : live };
  });

  const startReached = findChat(id)?.live?.host !== undefined;
  try {
    await startDiscussion(id, input.start);
    const following = startFollowing(id);
    await following;
    const d = findChat(id) ?? d0;
    const reply = (await sendWithRetries(d, text, input, messageId)) as { action?: unknown } | null;
    return answered(id, text, messageId, replyAction(reply?.action), input);
  } catch (failure: unknown) {
    const code = failureCode(failure);
    const message = failureMessage(failure);
    if (refusedCodes.includes(code)) {
      const outcome = refuse(id, text, messageId, code, message, startReached ? null : 'unstarted');
      restoreStatus(id, statusBefore);
      if (code === 'not_signed_in' && (d0.agent === 'claude' || d0.agent === 'codex'))
        openSignIn(d0.agent === 'claude' ? 'claude-code' : 'codex', workstationId);
      if (code === 'host_outdated') void fetchReport(workstationId).catch(() => {});
      return outcome;
    }
    const at = userIndex(id, messageId, text);
    if (at >= 0) patchUser(id, at, (b) => ({ ...b, isSending: false, delivery: 'unknown', deliveryFailure: message }));
    else setBlocks(id, [...blocksOf(id), { type: 'user', text, at: sendHooks.now(), delivery: 'unknown', deliveryFailure: message, ...(messageId ? { messageId } : {}) }]);
    restoreStatus(id, statusBefore);
    return { kind: 'unknown', message: s.deliveryUnknown };
  }
}

function answered(id: string, text: string, messageId: string | undefined, action: 'shown' | 'queued' | 'unknown', input: SendInput): Outcome {
  const at = userIndex(id, messageId, text);
  if (action === 'queued') {
    if (at >= 0) patchUser(id, at, () => null);
  } else if (action === 'shown') {
    if (at >= 0)
      patchUser(id, at, (b) => {
        const next = { ...b };
        delete next.isSending;
        delete next.deliveryFailure;
        if (!messageId) next.delivery = 'confirmed';
        return next;
      });
  } else {
    if (at >= 0) patchUser(id, at, (b) => ({ ...b, isSending: false, delivery: 'unknown' }));
  }
  if (input.forward && messageId && action !== 'unknown') {
    const { from, turn } = input.forward;
    const d = findChat(id);
    patchSession(from, (r) =>
      (r.forwards ?? []).some((f) => f.turn === turn)
        ? r
        : { ...r, forwards: [...(r.forwards ?? []), { turn, chatId: id, title: d?.title ?? '', messageId }] },
    );
  }
  return action === 'unknown' ? { kind: 'unknown', message: s.deliveryUnknown } : { kind: 'sent' };
}

// A refused message: its block goes, its text goes back before the draft, and one failure block says why.
function refuse(id: string, text: string, messageId: string | undefined, code: string, message: string, unstarted: 'unstarted' | null): Outcome {
  const at = userIndex(id, messageId, text);
  if (at >= 0) patchUser(id, at, () => null);
  putBack(id, text);
  if (unstarted) patchSession(id, (r) => ({ ...r, creation: 'unknown', status: 'failed' }));
  const list = blocksOf(id);
  const last = list[list.length - 1];
  const same = last?.type === 'failure' && last.failure.cause === 'send_refused' && last.failure.reason === code && last.failure.raw === message;
  if (!same) setBlocks(id, [...list, { type: 'failure', failure: { cause: 'send_refused', reason: code, raw: message } }]);
  return { kind: 'failed', message, code };
}

// The status goes back to what it was unless something changed it meanwhile; a closed session shows as failed.
function restoreStatus(id: string, before: Status): void {
  patchSession(id, (r) => {
    if (r.creation === 'unknown') return r;
    const closed = r.live?.host?.hostState === 'closed';
    if (r.status !== 'working' || before === 'working') return closed ? { ...r, status: 'failed' } : r;
    const next: Discussion = { ...r, status: closed ? 'failed' : before };
    if (closed && next.live?.host) next.live = { ...next.live, host: { ...next.live.host, workingSince: undefined } };
    return next;
  });
}

// ---- queue, stop, rename ---------------------------------------------------------------------------------------

const cancelledSchema = z.object({ cancelled: z.array(z.object({ text: z.string() }).passthrough()).catch([]) }).passthrough().nullable().catch(null);

// Stops the agent: the cancelled messages' texts and then the draft become the draft.
export async function interrupt(id: string): Promise<void> {
  const d = findChat(id);
  if (!d) return;
  const workstationId = workstationOf(d);
  try {
    const answer = cancelledSchema.parse(await workstationCall(workstationId, 'host_interrupt', { workstationId, discussionId: id }));
    const texts = (answer?.cancelled ?? []).map((c) => withoutInstructions(c.text));
    if (texts.length > 0) sendHooks.setDraft(id, [...texts, sendHooks.draft(id)].filter((x) => x.trim() !== '').join('\n\n'));
  } catch (failure: unknown) {
    if (hasCode(failure, 'nothing_running')) return;
    showToast({ title: s.couldNotStop, body: failureMessage(failure), tone: 'error' });
  }
}

export function renameRefusal(d: Discussion): string | null {
  return has(d, 'renames_chats') ? null : s.renameNeedsUpdate;
}

export async function rename(id: string, title: string): Promise<void> {
  const d = findChat(id);
  if (!d) return;
  const refused = renameRefusal(d);
  if (refused) {
    showToast({ title: refused, tone: 'error' });
    return;
  }
  const old = d.title;
  const cleaned = cleanTitle(title);
  patchSession(id, (r) => ({ ...r, title: cleaned }));
  const workstationId = workstationOf(d);
  try {
    await workstationCall(workstationId, 'host_rename', { workstationId, discussionId: id, title: cleaned });
  } catch (failure: unknown) {
    patchSession(id, (r) => ({ ...r, title: old }));
    showToast({ title: s.couldNotRename, body: failureMessage(failure), tone: 'error' });
  }
}

// ---- archive and restore -------------------------------------------------------------------------------------

const pending = () => guards.archiving;

// Archives at once, then on the workstation; unless quiet a toast offers Undo.
export async function archive(id: string, o: { stopsTurn?: boolean; quiet?: boolean } = {}): Promise<boolean> {
  const d = findChat(id);
  if (!d) return false;
  if (d.creation === 'starting') {
    showToast({ title: s.waitForStart, tone: 'error' });
    return false;
  }
  if (pending().has(id)) return false;
  patchSession(id, (r) => ({ ...r, archived: true }));
  if (sendHooks.activeChat() === id) {
    const other = discussionStore.get().chats.find((c) => c.id !== id && !c.archived && workstationOf(c) === workstationOf(d));
    if (other) sendHooks.openChat(other.id);
    else sendHooks.openNewChat();
  }
  if (!d.live?.host) {
    stopTerminalsOfLastSession(d);
    return true;
  }
  pending().set(id, true);
  try {
    await engineIntent(workstationOf(d), 'archive', id, o.stopsTurn ?? false);
  } catch (failure: unknown) {
    patchSession(id, (r) => ({ ...r, archived: false }));
    showToast({ title: s.couldNotArchive, body: failureMessage(failure), tone: 'error' });
    return false;
  } finally {
    pending().delete(id);
  }
  stopTerminalsOfLastSession(d);
  if (!o.quiet)
    showToast({
      title: s.archived,
      body: d.worktree ? `${d.title} ${s.restoreBrings}` : d.title,
      action: { label: s.undo, run: () => void restore(id) },
    });
  return true;
}

// The checkout's last unarchived session went: the terminals of its panel stop with it.
function stopTerminalsOfLastSession(d: Discussion): void {
  const workstationId = workstationOf(d);
  const panelId = panelIdOf(workstationId, d);
  const kept = discussionStore.get().chats.some((c) => c.id !== d.id && !c.archived && workstationOf(c) === workstationId && panelIdOf(workstationId, c) === panelId);
  if (!kept) void stopPanelTerminals(panelId, workstationId);
}

export async function restore(id: string): Promise<boolean> {
  const d = findChat(id);
  if (!d) return false;
  if (d.creation === 'starting') {
    showToast({ title: s.waitForStart, tone: 'error' });
    return false;
  }
  if (pending().has(id)) return false;
  patchSession(id, (r) => ({ ...r, archived: false }));
  if (!d.live?.host) return true;
  pending().set(id, false);
  try {
    await engineIntent(workstationOf(d), 'restore', id);
    return true;
  } catch (failure: unknown) {
    patchSession(id, (r) => ({ ...r, archived: true }));
    showToast({ title: s.couldNotRestore, body: failureMessage(failure), tone: 'error' });
    return false;
  } finally {
    pending().delete(id);
  }
}

export const archivePending = (id: string): 'archiving' | 'restoring' | null => {
  const p = pending().get(id);
  return p === undefined ? null : p ? 'archiving' : 'restoring';
};

// ---- forks and continuations ---------------------------------------------------------------------------------

// The fork point of a turn: that of the last turn at or before it with an end. None: a new chat.
export function forkPoint(blocks: readonly Block[], turn: number): { kind: 'point'; turn: number } | { kind: 'new_chat' } | { kind: 'refused' } {
  const turns: Block[][] = [];
  for (const b of blocks) {
    if (b.type === 'user' || turns.length === 0) turns.push([]);
    turns[turns.length - 1]!.push(b);
  }
  for (let i = Math.min(turn, turns.length - 1); i >= 0; i--) {
    const end = turns[i]!.find((b): b is TurnEndBlock => b.type === 'turn_end');
    if (end) return end.forkPoint === undefined ? { kind: 'refused' } : { kind: 'point', turn: end.forkPoint };
  }
  return { kind: 'new_chat' };
}

export async function fork(id: string, turn: number, title?: string): Promise<string | null> {
  const d = findChat(id);
  if (!d) return null;
  if (!has(d, 'forks_discussions')) {
    showToast({ title: t.updateWorkstationTo('fork sessions'), tone: 'error' });
    return null;
  }
  const point = forkPoint(blocksOf(id), turn);
  if (point.kind === 'refused') {
    showToast({ title: s.cantFork, tone: 'error' });
    return null;
  }
  if (point.kind === 'new_chat') {
    sendHooks.openNewChat();
    return null;
  }
  const forkId = newSessionId(sendHooks.now());
  const forkTitle = cleanTitle(title ?? d.title);
  const record: Discussion = {
    id: forkId,
    workstationId: d.workstationId,
    title: forkTitle,
    project: d.project,
    branch: d.branch,
    status: 'done',
    updatedAt: sendHooks.now(),
    settledAt: sendHooks.now(),
    changes: [],
    parent: { id: d.id, title: d.title, relation: 'fork' },
    live: { allowed: [], loaded: true, host: { queue: [] } },
  };
  for (const k of ['worktree', 'agent', 'mode', 'model', 'effort', 'fast', 'contextWindow'] as const) if (d[k] !== undefined) (record as Record<string, unknown>)[k] = d[k];
  const isRun = has(d, 'forks_as_runs') ? await registerRun(record) : false;
  const workstationId = workstationOf(d);
  try {
    const request: CoreArgs<'host_fork'>['fork'] = { workstationId, discussionId: forkId, fromDiscussionId: id, turn: point.turn, title: forkTitle, isRun };
    await remoteCall('host_fork', { fork: request });
  } catch (failure: unknown) {
    showToast({ title: s.couldNotFork, body: failureMessage(failure), tone: 'error' });
    return null;
  }
  setChats([record, ...discussionStore.get().chats]);
  sendHooks.openChat(forkId);
  patchSession(forkId, (r) => (r.live ? { ...r, live: { ...r.live, loaded: false } } : r));
  try {
    await openDiscussion(forkId);
    if (findChat(forkId)?.live?.failed) throw new Error(s.couldNotLoadFork);
  } catch (failure: unknown) {
    showToast({ title: s.couldNotLoadFork, body: failureMessage(failure), tone: 'error' });
  }
  return forkId;
}

const continuePrefix = 'Continue: ';

export function continueTitle(title: string): string {
  return continuePrefix + (title.startsWith(continuePrefix) ? title.slice(continuePrefix.length) : title);
}

// A new discussion picks up where this one ended; this one is archived quietly, with Undo offered.
// A draft discussion of `d`'s project, opened: the agent and model choices of `d` unless another agent is named.
export function openDraftChat(d: Discussion, title: string, o: { agent?: Discussion['agent']; parent?: Discussion['parent'] } = {}): Discussion {
  const now = sendHooks.now();
  const record: Discussion = {
    id: newSessionId(now),
    workstationId: d.workstationId,
    title,
    project: d.project,
    branch: '',
    status: 'done',
    updatedAt: now,
    settledAt: now,
    changes: [],
    creation: 'draft',
  };
  if (o.parent) record.parent = o.parent;
  if (o.agent === undefined || o.agent === d.agent) {
    for (const k of ['agent', 'model', 'effort', 'fast', 'contextWindow'] as const) if (d[k] !== undefined) (record as Record<string, unknown>)[k] = d[k];
  } else record.agent = o.agent;
  setChats([record, ...discussionStore.get().chats]);
  sendHooks.openChat(record.id);
  return record;
}

export async function continueInNew(id: string, stopsTurn = false): Promise<string | null> {
  const d = findChat(id);
  if (!d) return null;
  const record = openDraftChat(d, continueTitle(d.title), { parent: { id: d.id, title: d.title, relation: 'continue' } });
  if (await archive(id, { stopsTurn, quiet: true }))
    showToast({ title: s.continuing, body: `${d.title}${s.wasArchived}`, action: { label: s.undo, run: () => void restore(id) } });
  return record.id;
}

// ---- recovering a message whose delivery is unknown ------------------------------------------------------------

// Whether the transcript holds the message: by its identifier, else by its text (with or without the context).
export function transcriptHas(lines: readonly string[], b: Pick<UserBlock, 'text' | 'messageId' | 'context'>): boolean {
  const bare = b.context && b.context.length > 0 ? b.text.replace(/\n\nContext: [^\n]*$/, '') : b.text;
  for (const line of lines) {
    const read = readLine(line);
    if (read.kind !== 'event') continue;
    const e = read.event as { kind: string; text?: string; message_id?: string; message?: { id?: string; text?: string } };
    if (e.kind !== 'message_sent' && e.kind !== 'queued') continue;
    const id = e.message_id ?? e.message?.id;
    const text = e.text ?? e.message?.text;
    if (b.messageId !== undefined ? id === b.messageId : text === b.text || text === bare) return true;
  }
  return false;
}

export async function sendAgain(id: string, at: number): Promise<Outcome | null> {
  const d = findChat(id);
  const b = blocksOf(id)[at];
  if (!d || !b || b.type !== 'user') return null;
  const workstationId = workstationOf(d);
  if (!has(d, 'repeat_safe_sends')) {
    let lines: string[];
    try {
      lines = (await workstationCall(workstationId, 'host_transcript', { workstationId, discussionId: id })) as string[];
    } catch (failure: unknown) {
      showToast({ title: s.couldNotCheckChat, body: failureMessage(failure), tone: 'error' });
      return null;
    }
    if (transcriptHas(lines, b)) {
      patchUser(id, at, (x) => {
        const next: UserBlock = { ...x, delivery: 'confirmed' };
        delete next.isSending;
        delete next.deliveryFailure;
        return next;
      });
      return { kind: 'sent' };
    }
  }
  patchUser(id, at, (x) => {
    const next: UserBlock = { ...x, isSending: true };
    delete next.delivery;
    delete next.deliveryFailure;
    return next;
  });
  return sendMessage(id, { text: b.text, again: b.messageId !== undefined ? { messageId: b.messageId } : {}, attachments: (b.attachments ?? []).map((a) => a.name) });
}

export function editUnconfirmed(id: string, at: number): void {
  const b = blocksOf(id)[at];
  if (!b || b.type !== 'user') return;
  patchUser(id, at, () => null);
  putBack(id, withoutInstructions(b.text.replace(/\n\nContext: [^\n]*$/, '')));
}

export type RecoveryCard = { title: string; body: string; actions: { id: 'reconnect' | 'send_again' | 'edit' | 'reconnecting'; label: string; disabled?: boolean }[] };
export function recoveryCard(connection: 'connected' | 'reconnecting' | 'failed'): RecoveryCard {
  const title = s.notConfirmed;
  if (connection === 'reconnecting') return { title, body: s.droppedWhileSending, actions: [{ id: 'reconnecting', label: s.reconnecting, disabled: true }] };
  if (connection === 'failed')
    return { title, body: s.droppedWhileSending, actions: [{ id: 'reconnect', label: s.reconnect }, { id: 'edit', label: s.editMessage }] };
  return {
    title,
    body: `${s.droppedWhileSending}${s.mayNotHaveIt}`,
    actions: [{ id: 'send_again', label: s.sendAgain }, { id: 'edit', label: s.editMessage }],
  };
}

// ---- rewind ----------------------------------------------------------------------------------------------------

export function rewindRefusal(d: Discussion): string | null {
  if (!has(d, 'rewinds_turns')) return s.rewindNeedsUpdate;
  if (!d.worktree) return s.rewindNeedsWorktree;
  return null;
}

export function rewindConfirmation(d: Discussion, editing: boolean): { body: string; confirm: string } {
  let body = editing ? s.rewindEditBody : s.rewindBody;
  if (isOpen(d.status)) body += ` ${s.rewindStopsAgent}`;
  return { body, confirm: editing ? s.rewindAndEdit : s.rewind };
}

export const rewinds = createStore<{ undoable: Record<string, boolean> }>({ undoable: {} });

// Rewinds through a turn (or undoes the last rewind), then the transcript starts over.
export async function rewindTo(id: string, through: number | null, o: { undo?: boolean; editing?: boolean } = {}): Promise<boolean> {
  const d = findChat(id);
  if (!d) return false;
  const refused = rewindRefusal(d);
  if (refused) {
    showToast({ title: refused, tone: 'error' });
    return false;
  }
  const workstationId = workstationOf(d);
  const stopsTurn = isOpen(d.status);
  try {
    await workstationCall(workstationId, 'host_rewind', { workstationId, discussionId: id, through: o.undo ? null : through, isUndo: o.undo ?? false, stopsTurn });
  } catch (failure: unknown) {
    showToast({ title: o.undo ? s.couldNotUndoRewind : s.couldNotRewind, body: failureMessage(failure), tone: 'error' });
    return false;
  }
  await restartFromScratch(id);
  const rewound = findChat(id)?.live?.host?.rewound?.text;
  if (o.editing && rewound) putBack(id, withoutInstructions(rewound));
  rewinds.set((r) => ({ undoable: { ...r.undoable, [id]: !o.undo } }));
  if (!o.undo) showToast({ title: s.rewound, action: { label: s.undo, run: () => void rewindTo(id, null, { undo: true }) } });
  return true;
}

// ---- the session actions menu ----------------------------------------------------------------------------------

const plainWord = /^[A-Za-z0-9._/-]+$/;
// A shell word as the member's terminal reads it: plain words as they are, anything else in single quotes, a
// leading "~/" left outside so it still expands.
export function shellWord(word: string): string {
  if (word === '~' || (word !== '' && plainWord.test(word))) return word;
  if (word.startsWith('~/')) return `~/${shellWord(word.slice(2))}`;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

export function resumeCommand(d: Pick<Discussion, 'agent' | 'project' | 'worktree'> & { agentSession?: string }): string {
  const folder = d.worktree ? `~/.quarn/worktrees/${d.project}/${d.worktree}` : !d.project || d.project === '~' ? '~' : `~/${d.project}`;
  const session = d.agentSession;
  let words: string[];
  switch (d.agent ?? 'claude') {
    case 'codex':
      words = ['codex', 'resume', session ?? '--last'];
      break;
    case 'opencode':
      words = session ? ['opencode', '--session', session] : ['opencode', '--continue'];
      break;
    default:
      words = session ? ['claude', '--resume', session] : ['claude', '--resume'];
  }
  return `cd ${shellWord(folder)} && ${words.map((w, i) => (i === 0 ? w : shellWord(w))).join(' ')}`;
}

export const compactCommand = '/compact';

export function canCompact(d: Discussion, workstationReady: boolean): boolean {
  return (d.agent ?? 'claude') === 'claude' && Boolean(d.live?.agentSession) && workstationReady;
}

export function compactChat(id: string): Promise<Outcome> {
  return sendMessage(id, { text: compactCommand });
}

// ---- the agent label -----------------------------------------------------------------------------------------

export const agentLabels = createStore<{ labels: Record<string, string> }>({ labels: {} });
const LABEL_EVERY_MS = 1_500;
const LABEL_TRIES = 4;
const asking = new Set<string>();

// Asks the service for the discussion's agent label, again every 1.5 s while it is null, at most four times.
export async function fetchAgentLabel(workspaceId: string, id: string): Promise<string | null> {
  if (asking.has(id) || agentLabels.get().labels[id]) return agentLabels.get().labels[id] ?? null;
  asking.add(id);
  try {
    for (let attempt = 0; attempt < LABEL_TRIES; attempt++) {
      if (attempt > 0) await sendHooks.sleep(LABEL_EVERY_MS);
      const answer = await callRoute(routes.agentLabel, [workspaceId, id]);
      if (answer.label) {
        const label = answer.label;
        agentLabels.set((st) => ({ labels: { ...st.labels, [id]: label } }));
        return label;
      }
    }
    return null;
  } catch (failure: unknown) {
    console.warn(`Couldn't load the agent label of ${id}: ${failureMessage(failure)}`);
    return null;
  } finally {
    asking.delete(id);
  }
}
