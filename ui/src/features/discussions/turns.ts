// A transcript as turns, and what a working discussion is doing now.
import type { Block, FailureBlock, NoticeBlock, PermissionBlock, TextBlock, ToolBlock, TurnEndBlock, UserBlock } from '../../app/discussions/blocks';
import type { Discussion } from '../../app/discussions/records';
import { unresolved } from './answers';

// A turn: the member's message (none for what came before the first one, or after a turn end), its steps (what
// came before the trailing prose), its answer (the trailing text blocks), notices, failures, the request that
// waits, and its end.
export type Turn = {
  // The index of the turn's first block: stable while the transcript grows.
  key: string;
  number: number;
  user: UserBlock | null;
  steps: Block[];
  answer: TextBlock[];
  notices: NoticeBlock[];
  failures: FailureBlock[];
  pending: PermissionBlock | null;
  end: TurnEndBlock | null;
  // The blocks the turn was built from, in order: a turn whose blocks are the same objects is reused.
  source: Block[];
};

// An answer that repeats an agent error's raw text: the failure card says it.
function repeatsError(b: TextBlock, raws: readonly string[]): boolean {
  const text = b.text.trim();
  return raws.some((r) => text === r || text.includes(r));
}

type Parts = Pick<Turn, 'steps' | 'answer' | 'notices' | 'failures' | 'pending' | 'end'>;

function sortOut(source: readonly Block[], pending: PermissionBlock | null): Parts {
  const parts: Parts = { steps: [], answer: [], notices: [], failures: [], pending: null, end: null };
  const rest: Block[] = [];
  let user = false;
  for (const b of source) {
    if (b.type === 'user' && !user) user = true;
    else if (b.type === 'turn_end') parts.end = b;
    else if (b.type === 'notice') parts.notices.push(b);
    else if (b.type === 'failure') parts.failures.push(b);
    else if (b === pending) parts.pending = b;
    else rest.push(b);
  }
  let tail = rest.length;
  while (tail > 0 && rest[tail - 1]!.type === 'text') tail--;
  parts.steps = tail === rest.length ? rest : rest.slice(0, tail);
  const raws: string[] = [];
  for (const f of parts.failures) if (f.failure.cause === 'agent_error' && f.failure.raw?.trim()) raws.push(f.failure.raw.trim());
  for (let i = tail; i < rest.length; i++) {
    const b = rest[i] as TextBlock;
    if (b.text.trim() !== '' && (raws.length === 0 || !repeatsError(b, raws))) parts.answer.push(b);
  }
  return parts;
}

// A turn as blocks[from, to) of its transcript, sorted into its parts the first time one is read: opening a long
// transcript groups all of its turns, and reads those of the window and few others.
class GroupedTurn implements Turn {
  private list: Block[] | null = null;
  private parts: Parts | null = null;
  readonly user: UserBlock | null;
  constructor(
    readonly blocks: readonly Block[],
    readonly from: number,
    readonly to: number,
    readonly number: number,
    // The transcript's pending request when the turn holds it.
    readonly waiting: PermissionBlock | null,
  ) {
    // A message always starts a turn.
    const first = blocks[from]!;
    this.user = first.type === 'user' ? first : null;
  }
  get key(): string {
    return `t${this.from}`;
  }
  get source(): Block[] {
    return (this.list ??= this.blocks.slice(this.from, this.to));
  }
  private get sorted(): Parts {
    return (this.parts ??= sortOut(this.source, this.waiting));
  }
  get steps() {
    return this.sorted.steps;
  }
  get answer() {
    return this.sorted.answer;
  }
  get notices() {
    return this.sorted.notices;
  }
  get failures() {
    return this.sorted.failures;
  }
  get pending() {
    return this.sorted.pending;
  }
  get end() {
    return this.sorted.end;
  }
  // Whether this turn stands for blocks[from, to) of `blocks`: the same blocks, number and request.
  same(blocks: readonly Block[], from: number, to: number, number: number, waiting: PermissionBlock | null): boolean {
    if (this.number !== number || this.waiting !== waiting || this.to - this.from !== to - from) return false;
    if (this.blocks === blocks && this.from === from) return true;
    for (let i = 0; i < to - from; i++) if (this.blocks[this.from + i] !== blocks[from + i]) return false;
    return true;
  }
}

// The turns of a transcript: a user block starts one and a turn end closes it (what follows starts one without a
// message); a failure that comes with no turn open joins the previous one. `previous` turns whose blocks didn't
// change are returned as they were. One pass that only finds where each turn starts and the request that waits
// (the last one not resolved): a turn is sorted into its parts when they are read.
export function buildTurns(blocks: readonly Block[], previous: readonly Turn[] = []): Turn[] {
  const starts: number[] = [];
  let pendingAt = -1;
  let open = false;
  for (let i = 0; i < blocks.length; i++) {
    const b = blocks[i]!;
    const type = b.type;
    if (type === 'permission' && unresolved(b)) pendingAt = i;
    if (starts.length === 0 || type === 'user' || (!open && type !== 'failure')) {
      starts.push(i);
      open = type !== 'turn_end';
    } else if (type === 'turn_end') open = false;
  }
  const pending = pendingAt >= 0 ? (blocks[pendingAt] as PermissionBlock) : null;
  const turns: Turn[] = new Array(starts.length);
  // Earlier turns in order of where they start, walked beside the new ones.
  let j = 0;
  for (let k = 0; k < starts.length; k++) {
    const from = starts[k]!;
    const to = k + 1 < starts.length ? starts[k + 1]! : blocks.length;
    const waiting = pendingAt >= from && pendingAt < to ? pending : null;
    while (j < previous.length && (previous[j] as GroupedTurn).from < from) j++;
    const old = previous[j] as GroupedTurn | undefined;
    turns[k] = old && old.from === from && old.same(blocks, from, to, k + 1, waiting) ? old : new GroupedTurn(blocks, from, to, k + 1, waiting);
  }
  return turns;
}

// The text of a turn that find and the index read: the message and the answers.
export function turnText(t: Turn): string {
  const parts = [t.user?.text ?? ''];
  for (const b of t.steps) if (b.type === 'text') parts.push(b.text);
  else if (b.type === 'tool') parts.push(b.title);
  else if (b.type === 'permission') parts.push(b.command);
  for (const b of [...t.answer, ...t.notices]) parts.push(b.text);
  return parts.join('\n');
}

// The turn's answer as "Copy response" copies it: its texts joined by blank lines.
export const responseOf = (t: Turn): string => t.answer.map((b) => b.text).join('\n\n');

export const liveTexts = {
  waiting: 'Waiting for you',
  thinking: 'Thinking',
  compacting: 'Compacting context',
  retrying: (attempt: number | undefined) => (attempt !== undefined ? `Retrying (${attempt})` : 'Retrying'),
  responding: 'Responding',
  running: (title: string) => `Running ${title}`,
  working: 'Working',
};

// What the open turn is doing, the first that holds: waiting for the member; at work, the activity (thinking,
// compacting, retrying), then "Responding" while the last block is streaming text, then the activity of the last
// running tool after the last message or turn end. Null when the discussion isn't open.
export function liveState(d: Discussion, blocks: readonly Block[]): string | null {
  if (d.status === 'needs_you') return liveTexts.waiting;
  if (d.status !== 'working') return null;
  const h = d.live?.host;
  if (h?.activity === 'thinking') return liveTexts.thinking;
  if (h?.activity === 'compacting') return liveTexts.compacting;
  if (h?.activity === 'retrying') return liveTexts.retrying(h.retryAttempt);
  const last = blocks[blocks.length - 1];
  if (last?.type === 'text' && last.isStreaming) return liveTexts.responding;
  for (let i = blocks.length - 1; i >= 0; i--) {
    const b = blocks[i]!;
    if (b.type === 'turn_end' || b.type === 'user') break;
    if (b.type === 'tool' && b.status === 'running') return (b as ToolBlock).step.activity || liveTexts.running(b.title);
  }
  return liveTexts.working;
}

// An elapsed time as the live footer shows it: seconds with one decimal and "s", after minutes and "m, " from one
// minute, after hours and "h, " from one hour ("12.3s", "1m, 2.0s", "1h, 0m, 5.0s").
export function elapsed(ms: number): string {
  const tenths = Math.floor(Math.max(0, ms) / 100);
  const seconds = `${((tenths % 600) / 10).toFixed(1)}s`;
  const minutes = Math.floor(tenths / 600);
  if (minutes === 0) return seconds;
  if (minutes < 60) return `${minutes}m, ${seconds}`;
  return `${Math.floor(minutes / 60)}h, ${minutes % 60}m, ${seconds}`;
}
