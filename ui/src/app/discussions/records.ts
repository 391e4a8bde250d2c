// A discussion record and the rules every update of one follows: titles, settling and the chosen status, and the
// status the member sees.
import type { Block } from './blocks';
import { discussionTexts as t } from './texts';

export type Status = 'working' | 'needs_you' | 'failed' | 'done' | 'unread';
export type ChosenStatus = 'review' | 'done' | 'unread';
export type DisplayStatus = Status | 'review';
export type HostState = 'closed' | 'starting' | 'idle' | 'working' | 'waiting_for_you' | 'interrupting' | 'failed';
export const hostStates: readonly HostState[] = [
  'closed',
  'starting',
  'idle',
  'working',
  'waiting_for_you',
  'interrupting',
  'failed',
];

export type Checkout = {
  state: 'fresh' | 'dirty' | 'committed' | 'pushed' | 'pull_request_open' | 'merged';
  branch?: string;
  base?: string;
  ahead: number;
  behind: number;
  uncommitted: string[];
  unpushed: number;
};
export type Change = { path: string; add: number; del: number };
export type PullRequest = { url: string; host: string; repo: string; number: number; state?: string; title?: string };
export type BackgroundAgent = {
  id: string;
  name?: string;
  description?: string;
  state: 'running' | 'completed' | 'failed' | 'stopped';
};
export type QueuedMessage = { text: string; messageId?: string };

export type HostPart = {
  queue: QueuedMessage[];
  error?: string;
  hostState?: HostState;
  statusSource?: 'inferred' | 'host';
  activity?: 'working' | 'thinking' | 'compacting' | 'retrying';
  retryAttempt?: number;
  rewound?: { text: string };
  workingSince?: number;
  backgroundAgents?: BackgroundAgent[];
  finishedBackgroundAgents?: BackgroundAgent[];
  // A subagent's steps by the tool call that started it: its text and its tools.
  subagentStepsByToolCall?: Record<string, Block[]>;
  contextUsage?: { usedTokens: number; windowTokens: number };
  tokenUsage?: {
    inputTokens: number;
    outputTokens: number;
    cacheReadTokens: number;
    cacheWriteTokens: number;
    reasoningTokens: number;
  };
  blocksBeforeHost?: number;
};

export type Live = {
  allowed: string[];
  loaded: boolean;
  failed?: boolean;
  transcriptLoading?: boolean;
  agentSession?: string;
  host?: HostPart;
};

export type Discussion = {
  id: string;
  workstationId?: string;
  title: string;
  project: string;
  worktree?: string;
  sessionId?: string;
  branch: string;
  ports?: { first: number; last: number };
  checkout?: Checkout;
  agent?: 'claude' | 'codex' | 'opencode';
  mode?: 'supervised' | 'ask_first' | 'skip_permissions';
  model?: string;
  effort?: 'low' | 'medium' | 'high' | 'xhigh' | 'max';
  fast?: boolean;
  contextWindow?: 'default' | '1m';
  status: Status;
  chosenStatus?: ChosenStatus;
  updatedAt: number;
  settledAt: number;
  creation?: 'draft' | 'starting' | 'failed' | 'unknown';
  changes: Change[];
  pullRequestUrl?: string;
  pr?: PullRequest;
  parent?: { id: string; title: string; relation: string };
  delegate?: unknown;
  forwards?: { turn: number; chatId: string; title: string; messageId: string }[];
  archived?: boolean;
  live?: Live;
};

export const isOpen = (s: Status): boolean => s === 'working' || s === 'needs_you';

// A title as shown or sent: control characters become spaces, trimmed, at most 200 characters.
export function cleanTitle(title: string): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = title.replace(/[\u0000-\u001f\u007f]/g, ' ').trim().slice(0, 200);
  return cleaned === '' ? t.untitled : cleaned;
}

const politeOpening = /^(can you|could you|would you|please|i need you to|i want you to|help me)\b[\s,]*/i;

// The title of a discussion started from a prompt: its first sentence, without file markers or a polite opening.
export function promptTitle(prompt: string): string {
  const plain = prompt
    .replace(/`?\[file:[^\]]*\]`?/g, ' ')
    .replace(/[\ue000-\uf8ff]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (plain === '') return t.newSession;
  const rest = plain.replace(politeOpening, '');
  const sentence = (/^.*?[.!?](?=\s|$)/.exec(rest)?.[0] ?? rest).trim();
  const trimEnd = (s: string) => s.replace(/[.,:;]+$/, '');
  if (sentence.length <= 64) return trimEnd(sentence) || t.newSession;
  let cut = sentence.slice(0, 63).trim();
  const space = cut.lastIndexOf(' ');
  if (space > 0) cut = cut.slice(0, space);
  return `${trimEnd(cut)}…`;
}

// Applies an update to a record: `settledAt` moves when an open status turns into another that isn't working, and a
// placement is cleared when a closed status opens.
export function settle(before: Discussion, after: Discussion, now: number): Discussion {
  let next = after;
  if (isOpen(before.status) && after.status !== before.status && after.status !== 'working')
    next = { ...next, settledAt: now };
  if (next.chosenStatus && !isOpen(before.status) && isOpen(after.status)) {
    next = { ...next };
    delete next.chosenStatus;
  }
  return next;
}

const prSettled = (pr: PullRequest | undefined) => pr?.state === 'merged' || pr?.state === 'closed';

export function displayStatus(d: Discussion): DisplayStatus {
  if (isOpen(d.status)) return d.status;
  if (d.chosenStatus === 'review') return prSettled(d.pr) ? 'done' : 'review';
  if (d.chosenStatus) return d.chosenStatus;
  if (d.status === 'done') return d.pr && !prSettled(d.pr) ? 'review' : 'done';
  return d.status;
}

export type Tone = 'progress' | 'attention' | 'review' | 'success' | 'failure';
const tones: Record<DisplayStatus, Tone> = {
  working: 'progress',
  needs_you: 'attention',
  unread: 'review',
  review: 'review',
  done: 'success',
  failed: 'failure',
};

// The label and tone of a record's status, with "Starting" and background agents still at work.
export function statusLabel(d: Discussion): { status: DisplayStatus; label: string; tone: Tone } {
  const status = displayStatus(d);
  if (d.creation === 'starting') return { status, label: t.starting, tone: 'progress' };
  const running = (d.live?.host?.backgroundAgents ?? []).filter((a) => a.state === 'running');
  if ((status === 'done' || status === 'review' || status === 'unread') && running.length > 0) {
    const one = running[0]!;
    return { status, label: t.waitingFor(running.length, one.name ?? one.description ?? null), tone: 'progress' };
  }
  return { status, label: t.statuses[status], tone: tones[status] };
}

export const byNewestSettled = (a: Discussion, b: Discussion): number => b.settledAt - a.settledAt;

let counter = 0;
// An identifier for a discussion made in the interface.
export function newDiscussionId(now = Date.now()): string {
  return `s_${now.toString(36)}${(counter++).toString(36)}`;
}
