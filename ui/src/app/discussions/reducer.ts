// The transcript reducer: one event at a time against a target (the store for live events, a copy in memory for a
// replay), turning events into blocks and record changes, then into the status.
import {
  lineCount,
  stepOf,
  toolBlock,
  toolClass,
  type Block,
  type PermissionBlock,
  type ToolBlock,
  type ToolInput,
  type UserBlock,
} from './blocks';
import { checkoutSchema, type HostEvent } from './lines';
import { isOpen, type Discussion, type HostPart, type HostState, type Status } from './records';
import { currentHostState, fromHostStates, type Outcome } from './status';
import { discussionTexts as t } from './texts';

export type Target = {
  get(): Discussion | undefined;
  blocks(): Block[];
  setBlocks(blocks: Block[]): void;
  push(block: Block): void;
  replace(index: number, block: Block): void;
  patch(fn: (d: Discussion) => Discussion, at: number): void;
  noteSequence(sequence: number): void;
  replaying: boolean;
  // The current turn's start, epoch milliseconds.
  started: number | null;
  onScreen(): boolean;
  // The worktree's folder as the engine reports it, for counting changes.
  worktreePath?(): string | undefined;
};

// What the reducer asks of the rest of the interface outside a replay.
export type Effects = {
  finished?(d: Discussion): void;
  outOfMemory?(d: Discussion): void;
  approvalSaved?(d: Discussion): void;
  returned?(d: Discussion, texts: string[]): void;
  agentStarted?(d: Discussion): void;
  // A worktree move of a main-checkout session: the other records of that session follow it.
  worktreeMoved?(d: Discussion, session: string, change: Pick<Discussion, 'worktree' | 'ports' | 'branch'>): void;
};

const warnedKinds = new Set<string>();
export const forgetWarnedKinds = () => warnedKinds.clear();

const OUTPUT_LIMIT = 4_000;
const THINKING_LIMIT = 20_000;

// The host writes its times as "YYYY-MM-DDTHH:MM:SS.mmmZ"; that form is read by hand (a replay reads one per
// event, and the engine's own parse costs as much as the rest of the event), anything else by Date.parse.
const isoForm = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{3}))?Z$/;
const monthDays = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const daysIn = (year: number, month: number) =>
  month === 2 && year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : monthDays[month - 1]!;

export function parseTime(text: string): number {
  const m = isoForm.exec(text);
  if (m) {
    const [y, mo, d, h, mi, sec] = [+m[1]!, +m[2]!, +m[3]!, +m[4]!, +m[5]!, +m[6]!];
    // Date.UTC reads a year under 100 as one of the 1900s: those go to Date.parse with the rest.
    if (y >= 100 && mo >= 1 && mo <= 12 && d >= 1 && d <= daysIn(y, mo) && h < 24 && mi < 60 && sec < 60)
      return Date.UTC(y, mo - 1, d, h, mi, sec, m[7] ? +m[7] : 0);
  }
  return Date.parse(text);
}

const timeOf = (e: HostEvent): number | null => {
  const ms = parseTime(e.time);
  return Number.isNaN(ms) ? null : ms;
};

function host(d: Discussion): HostPart {
  return d.live?.host ?? { queue: [] };
}

function withHost(d: Discussion, fn: (h: HostPart) => HostPart): Discussion {
  const live = d.live ?? { allowed: [], loaded: false };
  return { ...d, live: { ...live, host: fn(host(d)) } };
}

const activityKinds = new Set([
  'turn_started',
  'text_delta',
  'text',
  'thinking',
  'tool_preparing',
  'tool_started',
  'tool_finished',
  'permission_requested',
  'permission_answered',
  'permission_dropped',
  'compacted',
  'turn_ended',
  'agent_exited',
]);

const quietKinds = new Set(['turn_started', 'worktree_setup_started', 'worktree_setup_finished', 'compacting', 'retrying']);

// The host part after the event's activity; the same part when nothing changes.
function activity(h: HostPart, e: HostEvent): HostPart {
  if (e.kind === 'thinking_delta') return h.activity === 'thinking' ? h : { ...h, activity: 'thinking' };
  if (e.kind === 'compacting') return h.activity === 'compacting' ? h : { ...h, activity: 'compacting' };
  if (e.kind === 'retrying') return { ...h, activity: 'retrying', ...(e.attempt !== undefined ? { retryAttempt: e.attempt } : {}) };
  if (activityKinds.has(e.kind) && (h.activity !== 'working' || h.retryAttempt !== undefined)) {
    const next = { ...h, activity: 'working' as const };
    delete next.retryAttempt;
    return next;
  }
  return h;
}

type Message = { id?: string; text: string; attachments?: { name: string; snapshot?: string }[]; from?: HostEvent['from'] };

// Whether a user block stands for a message the host reports.
export function matches(b: UserBlock, m: Message): boolean {
  if (m.id !== undefined) return b.messageId === m.id;
  if (b.messageId !== undefined) return false;
  if (b.isSending) return m.text.startsWith(b.text);
  return b.text === m.text;
}

const requestLines = ['Scheduled run of ', 'Started by the webhook ', 'Auto-fix on '];

function userBlock(e: HostEvent, m: Message, first: boolean, at: number): UserBlock {
  const block: UserBlock = { type: 'user', text: m.text, at };
  if (m.attachments) block.attachments = m.attachments;
  if (m.id !== undefined) block.messageId = m.id;
  else block.delivery = 'confirmed';
  if (e.fast) block.fast = true;
  if (m.from) {
    block.text = m.text.replace(/^\[[\s\S]*?\](?=\n[ \t]*\n)\n[ \t]*\n/, '');
    block.sentFrom =
      m.from.kind === 'quarnos'
        ? { kind: 'quarnos', delegates: m.from.delegates ?? [] }
        : { kind: 'session', discussion: m.from.discussion, title: m.from.title, isDelegateBrief: m.from.brief === true };
  } else if (first) {
    const [line, ...rest] = m.text.split('\n');
    if (line !== undefined && requestLines.some((p) => line.startsWith(p))) {
      block.requestedBy = line;
      block.text = rest.join('\n').trim();
    }
  }
  return block;
}

function relativePath(path: string, d: Discussion, engine: string | undefined): string {
  const folder = d.worktree
    ? `/home/dev/.quarn/worktrees/${d.project}/${d.worktree}/`
    : d.project === '~'
      ? null
      : `/home/dev/${d.project}/`;
  for (const prefix of [engine ? `${engine}/` : null, folder])
    if (prefix && path.startsWith(prefix)) return path.slice(prefix.length);
  return path;
}

function countChanges(d: Discussion, input: ToolInput, engine: string | undefined): Discussion {
  if (typeof input.file_path !== 'string') return d;
  const path = relativePath(input.file_path, d, engine);
  const add = lineCount(input.content) + lineCount(input.new_string);
  const del = lineCount(input.old_string);
  const changes = d.changes.slice();
  const at = changes.findIndex((c) => c.path === path);
  if (at >= 0) changes[at] = { path, add: changes[at]!.add + add, del: changes[at]!.del + del };
  else changes.push({ path, add, del });
  return { ...d, changes };
}

const parseInput = (input: string | undefined): ToolInput => {
  if (input === undefined) return {};
  try {
    const v: unknown = JSON.parse(input);
    if (typeof v === 'object' && v !== null && !Array.isArray(v)) return v as ToolInput;
  } catch {
    // A plain command line.
  }
  return { command: input };
};

const stoppedReasons = ['killed', 'workstation_stopped', 'host_restarted', 'host_updating'];

function lastIndex<T>(list: T[], pred: (x: T) => boolean): number {
  for (let i = list.length - 1; i >= 0; i--) if (pred(list[i]!)) return i;
  return -1;
}

// What the user blocks of a list could match, kept per list: the message identifiers and the texts without one
// seen so far, and whether one of those was still sending (then any text may match). A replay appends to one list
// and replaces blocks only in place (a user block by itself, with the same identifier and text), so the entries
// only grow; they may name blocks since removed, which costs a search, never a wrong answer.
type UserMarks = { scanned: number; ids: Set<string>; texts: Set<string>; sending: boolean };
const userMarks = new WeakMap<Block[], UserMarks>();

function marksOf(list: Block[]): UserMarks {
  let marks = userMarks.get(list);
  if (!marks || marks.scanned > list.length) {
    marks = { scanned: 0, ids: new Set(), texts: new Set(), sending: false };
    userMarks.set(list, marks);
  }
  for (; marks.scanned < list.length; marks.scanned++) {
    const b = list[marks.scanned]!;
    if (b.type !== 'user') continue;
    if (b.messageId !== undefined) marks.ids.add(b.messageId);
    else if (b.isSending) marks.sending = true;
    else marks.texts.add(b.text);
  }
  return marks;
}

// The last user block standing for the message. Every message of a long transcript asks, and most match nothing,
// so the list is searched only when one of its user blocks could match.
function lastUser(list: Block[], m: Message): number {
  const marks = marksOf(list);
  if (m.id !== undefined ? !marks.ids.has(m.id) : !marks.sending && !marks.texts.has(m.text)) return -1;
  for (let i = list.length - 1; i >= 0; i--) {
    const b = list[i]!;
    if (b.type === 'user' && matches(b, m)) return i;
  }
  return -1;
}

// The last block of the current turn (after the last turn end) that fits; a tool's and a request's blocks are
// there, and a long transcript is not searched whole for each of its tool calls.
function inTurn(list: Block[], pred: (b: Block) => boolean): number {
  for (let i = list.length - 1; i >= 0; i--) {
    const b = list[i]!;
    if (pred(b)) return i;
    if (b.type === 'turn_end') return -1;
  }
  return -1;
}

// In the current turn first, then anywhere.
const anywhere = (list: Block[], pred: (b: Block) => boolean): number => {
  const i = inTurn(list, pred);
  return i >= 0 ? i : lastIndex(list, pred);
};

// Applies one event, then the status it gives. `now` is the clock of a live event.
export function applyEvent(target: Target, e: HostEvent, fx: Effects = {}, now = Date.now()): void {
  const before = target.get();
  if (!before) return;
  target.noteSequence(e.sequence);
  const at = timeOf(e) ?? now;
  const previousHost = currentHostState(before);
  const patch = (fn: (d: Discussion) => Discussion) => target.patch(fn, at);
  const patchHost = (fn: (h: HostPart) => HostPart) => patch((d) => withHost(d, fn));
  const blocks = () => target.blocks();
  const push = (b: Block) => target.push(b);
  const failure = (cause: string, reason?: string, raw?: string) => {
    const f: { cause: string; reason?: string; raw?: string } = { cause };
    if (reason !== undefined) f.reason = reason;
    if (raw !== undefined) f.raw = raw;
    push({ type: 'failure', failure: f });
  };
  const turnEnd = (isStopped: boolean) => {
    const list = blocks();
    if (list[list.length - 1]?.type === 'turn_end') return;
    const start = target.started;
    const event = timeOf(e);
    const duration = start !== null ? Math.max(0, (event ?? now) - start) : 0;
    const end = {
      type: 'turn_end' as const,
      durationMs: duration,
      at: target.replaying ? (start ?? event ?? now) + duration : now,
      isStopped,
      sequence: e.sequence,
    };
    push(e.agent_turn !== undefined ? { ...end, forkPoint: e.sequence } : end);
  };
  const stopStreaming = () => {
    const list = blocks();
    for (let i = list.length - 1; i >= 0; i--) {
      const b = list[i]!;
      if ((b.type === 'text' || b.type === 'thinking') && b.isStreaming) target.replace(i, { ...b, isStreaming: false });
      if (b.type === 'turn_end') break;
    }
  };

  if (activity(host(before), e) !== host(before)) patchHost((h) => activity(h, e));

  switch (e.kind) {
    case 'agent_started':
      patch((d) => ({ ...d, live: { ...(d.live ?? { allowed: [], loaded: false }), ...(e.agent_session ? { agentSession: e.agent_session } : {}) } }));
      if (!target.replaying) fx.agentStarted?.(target.get()!);
      break;
    case 'rewound':
      patchHost((h) => ({ ...h, rewound: { text: e.text ?? '' }, queue: [] }));
      break;
    case 'rewind_undone':
      patchHost((h) => {
        const next = { ...h };
        delete next.rewound;
        return next;
      });
      break;
    case 'title_changed':
      if (e.text) patch((d) => ({ ...d, title: e.text! }));
      break;
    case 'message_sent': {
      const m: Message = { text: e.text ?? '', ...(e.message_id !== undefined ? { id: e.message_id } : {}), ...(e.attachments ? { attachments: e.attachments } : {}), ...(e.from ? { from: e.from } : {}) };
      patchHost((h) => {
        const next = { ...h };
        delete next.rewound;
        if (e.delivery === 'queue') {
          const i = next.queue.findIndex((q) => (m.id !== undefined ? q.messageId === m.id : q.text === m.text));
          if (i >= 0) next.queue = next.queue.filter((_, j) => j !== i);
        }
        return next;
      });
      if (e.from?.hidden) break;
      const list = blocks();
      const found = lastUser(list, m);
      if (found >= 0) {
        const b = { ...(list[found] as UserBlock) };
        delete b.isSending;
        if (e.fast) b.fast = true;
        if (m.id === undefined) b.delivery = 'confirmed';
        target.replace(found, b);
      } else push(userBlock(e, m, !list.some((b) => b.type === 'user'), at));
      break;
    }
    case 'queued': {
      if (e.from?.hidden) break;
      const m: Message = { text: e.text ?? '', ...(e.message_id !== undefined ? { id: e.message_id } : {}) };
      const list = blocks();
      const found = lastUser(list, m);
      if (found >= 0) target.setBlocks(list.filter((_, i) => i !== found));
      patchHost((h) => ({ ...h, queue: [...h.queue, { text: m.text, ...(m.id !== undefined ? { messageId: m.id } : {}) }] }));
      break;
    }
    case 'queue_cancelled': {
      const returned: string[] = [];
      const gone = new Set<string>();
      const queue = host(target.get()!).queue.slice();
      for (const m of e.messages ?? []) {
        if (m.from?.hidden) continue;
        const i = queue.findIndex((q) => (m.id !== undefined ? q.messageId === m.id : q.text === m.text));
        if (i >= 0) queue.splice(i, 1);
        if (i < 0 || e.error !== undefined) {
          returned.push(m.text);
          if (m.id !== undefined) gone.add(m.id);
        }
      }
      patchHost((h) => ({ ...h, queue }));
      if (gone.size > 0) target.setBlocks(blocks().filter((b) => !(b.type === 'user' && b.messageId !== undefined && gone.has(b.messageId))));
      if (e.error !== undefined) failure('queue_returned', undefined, e.error);
      if (!target.replaying && returned.length > 0) fx.returned?.(target.get()!, returned);
      break;
    }
    case 'text_delta':
    case 'text':
    case 'thinking_delta':
    case 'thinking': {
      const type = e.kind.startsWith('thinking') ? 'thinking' : 'text';
      const delta = e.kind.endsWith('_delta');
      const cut = (s: string) => (type === 'thinking' ? s.slice(0, THINKING_LIMIT) : s);
      const list = blocks();
      const i = type === 'text' ? list.length - 1 : lastIndex(list, (b) => b.type === 'thinking' && b.isStreaming);
      const candidate = list[i];
      if (candidate && candidate.type === type && candidate.isStreaming) {
        const text = cut(delta ? candidate.text + (e.text ?? '') : (e.text ?? ''));
        target.replace(i, { type, text, isStreaming: delta });
      } else if ((e.text ?? '').trim() !== '') push({ type, text: cut(e.text!), isStreaming: delta });
      break;
    }
    case 'tool_preparing': {
      if (inTurn(blocks(), (b) => b.type === 'tool' && b.toolUseId === e.tool_call) >= 0) break;
      const name = e.tool ?? 'tool';
      push({ type: 'tool', tool: toolClass(name), name, title: name, step: stepOf(name, null), status: 'running', toolUseId: e.tool_call ?? '' });
      break;
    }
    case 'tool_started': {
      const name = e.tool ?? 'tool';
      const input = parseInput(e.input);
      const block = toolBlock(name, e.tool_call ?? '', input);
      if (block.tool === 'edit') patch((d) => countChanges(d, input, target.worktreePath?.()));
      const i = inTurn(blocks(), (b) => b.type === 'tool' && b.toolUseId === block.toolUseId);
      if (i >= 0) target.replace(i, block);
      else push(block);
      break;
    }
    case 'tool_finished': {
      const i = anywhere(blocks(), (b) => b.type === 'tool' && b.toolUseId === e.tool_call);
      const b = blocks()[i];
      if (b?.type !== 'tool') break;
      const next: ToolBlock = { ...b, status: e.is_error ? 'failed' : 'done' };
      if (b.tool !== 'read' && e.output !== undefined) next.output = e.output.slice(0, OUTPUT_LIMIT);
      if (next.delegateCall && !next.delegateCall.delegate && !e.is_error && e.output) {
        const named = /\\?"delegate\\?"\s*:\s*\\?"([^"\\]+)/.exec(e.output);
        if (named) next.delegateCall = { ...next.delegateCall, delegate: named[1]! };
      }
      target.replace(i, next);
      break;
    }
    case 'permission_requested': {
      const r = e.request;
      if (!r) break;
      const block: PermissionBlock = {
        type: 'permission',
        requestId: r.id,
        isQuestion: r.kind === 'question',
        command: r.summary ?? r.tool ?? '',
        reason: r.tool ?? '',
        questions: r.questions.map((q) => ({
          id: q.id,
          question: q.question,
          is_secret: q.is_secret,
          options: q.options,
          multi_select: q.multi_select,
          allows_free_text: q.allows_free_text,
          ...(q.header ? { header: q.header } : {}),
        })),
      };
      if (r.tool_call) block.toolCall = r.tool_call;
      if (r.proposed_rule) block.rule = r.proposed_rule;
      push(block);
      break;
    }
    case 'permission_answered':
    case 'permission_dropped': {
      const id = e.request_id ?? e.request?.id;
      const a = e.answer;
      const i = anywhere(blocks(), (b) => b.type === 'permission' && b.requestId === id);
      const b = blocks()[i];
      if (b?.type === 'permission') {
        if (e.kind === 'permission_dropped' || !a) target.replace(i, { ...b, resolved: 'dropped' });
        else {
          const answered = a.answers.map((x) => {
            const q = b.questions.find((q) => q.id === x.question);
            const parts = [...x.selected, ...(q?.is_secret || x.text === '' ? [] : [x.text])];
            return { label: q?.header ?? q?.question ?? x.question, answer: parts.join(', ') };
          });
          target.replace(i, { ...b, resolved: a.decision === 'deny' ? 'denied' : 'allowed', answered, ...(a.note ? { answer: a.note } : {}) });
        }
      }
      if (a?.decision === 'allow_for_discussion' && !target.replaying) fx.approvalSaved?.(target.get()!);
      break;
    }
    case 'turn_ended':
      if (e.reason && stoppedReasons.includes(e.reason)) failure('turn_stopped', e.reason, e.error);
      else if (e.reason !== 'exited' && e.error !== undefined) failure('agent_error', undefined, e.error);
      stopStreaming();
      turnEnd(e.reason !== 'completed');
      break;
    case 'agent_exited':
      if (e.reason && ['out_of_memory', 'start_failed', 'exited'].includes(e.reason)) failure('agent_exited', e.reason, e.error);
      patchHost((h) => ({ ...h, backgroundAgents: [], finishedBackgroundAgents: [] }));
      if (e.reason === 'out_of_memory' && !target.replaying) fx.outOfMemory?.(target.get()!);
      if (isOpen(target.get()!.status)) turnEnd(true);
      break;
    case 'agent_unsupported':
      failure(
        'agent_unsupported',
        undefined,
        `This agent version${e.agent_version ? ` ${e.agent_version}` : ''} doesn't support ${e.method ?? 'a method the session host needs'}. ${e.error ?? ''}`.trim(),
      );
      break;
    case 'state_changed': {
      const since = e.working_since ? Date.parse(e.working_since) : NaN;
      if (!Number.isNaN(since)) {
        patchHost((h) => ({ ...h, workingSince: since }));
        target.started = since;
      }
      break;
    }
    case 'background_agents':
      patchHost((h) => ({ ...h, backgroundAgents: e.background_agents ?? [], finishedBackgroundAgents: e.finished_background_agents ?? [] }));
      break;
    case 'subagent_step': {
      // A subagent's own steps, kept apart from the transcript under the tool call that started it.
      const call = e.subagent_tool_call;
      if (!call) break;
      patchHost((h) => {
        const all = h.subagentStepsByToolCall ?? {};
        const steps = all[call] ?? [];
        let next: Block[] = steps;
        if (e.step === 'text' && (e.text ?? '').trim() !== '') next = [...steps, { type: 'text', text: e.text!, isStreaming: false }];
        else if (e.step === 'tool_started') next = [...steps, toolBlock(e.tool ?? 'tool', e.tool_call ?? '', parseInput(e.input))];
        else if (e.step === 'tool_finished') {
          const i = lastIndex(steps, (b) => b.type === 'tool' && b.toolUseId === e.tool_call);
          const b = steps[i];
          if (b?.type === 'tool') {
            const done: ToolBlock = { ...b, status: e.is_error ? 'failed' : 'done' };
            if (b.tool !== 'read' && e.output !== undefined) done.output = e.output.slice(0, OUTPUT_LIMIT);
            next = steps.slice();
            next[i] = done;
          }
        }
        return next === steps ? h : { ...h, subagentStepsByToolCall: { ...all, [call]: next } };
      });
      break;
    }
    case 'context_usage':
      if (e.context_usage && e.context_usage.window_tokens > 0)
        patchHost((h) => ({ ...h, contextUsage: { usedTokens: e.context_usage!.used_tokens, windowTokens: e.context_usage!.window_tokens } }));
      break;
    case 'token_usage':
      if (e.token_usage) {
        const u = e.token_usage;
        patchHost((h) => ({
          ...h,
          tokenUsage: { inputTokens: u.input_tokens, outputTokens: u.output_tokens, cacheReadTokens: u.cache_read_tokens, cacheWriteTokens: u.cache_write_tokens, reasoningTokens: u.reasoning_tokens },
        }));
      }
      break;
    case 'branch_changed':
      if (e.branch !== undefined) patch((d) => ({ ...d, branch: e.branch! }));
      break;
    case 'delegate_progress':
      patch((d) => ({ ...d, delegate: e.delegate }));
      break;
    case 'checkout_changed': {
      const read = checkoutSchema.safeParse(e.checkout);
      if (read.success) patch((d) => ({ ...d, checkout: read.data, branch: read.data.branch ?? d.branch }));
      break;
    }
    case 'worktree_changed': {
      const change = { worktree: e.worktree, ports: e.ports, branch: e.branch ?? '' };
      patch((d) => ({ ...d, ...change }));
      if (e.session && !target.replaying) fx.worktreeMoved?.(target.get()!, e.session, change);
      break;
    }
    case 'worktree_ports_changed':
      patch((d) => ({ ...d, ports: e.ports }));
      break;
    case 'worktree_setup_failed':
      failure('worktree_setup', undefined, e.error ?? t.worktreeSetupFailed);
      break;
    case 'worktree_pruned':
      push({ type: 'notice', text: t.prunedWorktree + (e.pruned ?? []).join(', ') });
      break;
    case 'worktree_removed':
      if (e.reason === 'pull_request_merged') push({ type: 'notice', text: t.worktreeRemovedMerged });
      break;
    case 'compacted':
      push({ type: 'compacted' });
      break;
    default:
      if (!quietKinds.has(e.kind) && !warnedKinds.has(e.kind)) {
        warnedKinds.add(e.kind);
        console.warn(t.skippedKind(e.kind));
      }
  }
  applyStatus(target, e, previousHost, at, fx);
}

function unresolvedPermissions(blocks: Block[]): number {
  return blocks.filter((b) => b.type === 'permission' && !b.resolved).length;
}

function outcomeOf(target: Target, d: Discussion, e: HostEvent, previous: HostState, source: 'inferred' | 'host'): Outcome {
  if (source === 'host') {
    if (e.kind === 'state_changed' && e.state) return fromHostStates(previous, e.state as HostState);
    const busy = previous === 'working' || previous === 'waiting_for_you' || previous === 'interrupting';
    if (e.kind === 'queue_cancelled' && e.error !== undefined && !busy && d.status === 'working') return { kind: 'set', status: 'done' };
    return { kind: 'keep' };
  }
  switch (e.kind) {
    case 'turn_started':
    case 'message_sent':
      return isOpen(d.status) ? { kind: 'keep' } : { kind: 'open' };
    case 'permission_requested':
      return { kind: 'set', status: 'needs_you' };
    case 'permission_answered':
      return d.status === 'needs_you' && unresolvedPermissions(target.blocks()) === 0 ? { kind: 'set', status: 'working' } : { kind: 'keep' };
    case 'turn_ended':
      return { kind: 'finish' };
    case 'agent_exited':
      return isOpen(d.status) ? { kind: 'finish' } : { kind: 'keep' };
    default:
      return { kind: 'keep' };
  }
}

function applyStatus(target: Target, e: HostEvent, previous: HostState, at: number, fx: Effects): void {
  const d = target.get();
  if (!d) return;
  const source = e.kind === 'state_changed' ? 'host' : (host(d).statusSource ?? 'inferred');
  const outcome = outcomeOf(target, d, e, previous, source);
  const h = host(d);
  const hostState = e.kind === 'state_changed' && e.state ? (e.state as HostState) : h.hostState;
  if (h.statusSource !== source || h.hostState !== hostState)
    target.patch(
      (r) => withHost(r, (part) => ({ ...part, statusSource: source, ...(hostState ? { hostState } : {}) })),
      at,
    );
  const set = (status: Status) => target.patch((r) => (r.status === status ? r : { ...r, status, updatedAt: at }), at);
  switch (outcome.kind) {
    case 'open':
      target.started = at;
      set('working');
      break;
    case 'set':
      set(outcome.status);
      break;
    case 'finish': {
      if (target.replaying || target.onScreen()) {
        set('done');
        break;
      }
      set('unread');
      const running = (host(target.get()!).backgroundAgents ?? []).some((a) => a.state === 'running');
      if (!running) fx.finished?.(target.get()!);
      break;
    }
    case 'keep':
      break;
  }
}
