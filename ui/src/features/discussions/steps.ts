// A turn's steps as the transcript draws them: runs of steps broken by prose, a resolved approval folded into its
// tool as the decision, each run's summary, the step lines, and the rules that open a command or fold an output.
import type { Block, PermissionBlock, TextBlock, ToolBlock } from '../../app/discussions/blocks';

export type Decision = 'allowed' | 'denied' | 'dropped';
export type StepItem =
  | { kind: 'tool'; block: ToolBlock; decision?: Decision }
  | { kind: 'thinking'; block: TextBlock }
  | { kind: 'permission'; block: PermissionBlock }
  | { kind: 'compacted' };
export type Segment =
  | { kind: 'steps'; items: StepItem[] }
  | { kind: 'text'; block: TextBlock }
  | { kind: 'subagent'; block: ToolBlock }
  | { kind: 'proposed_plan'; block: ToolBlock }
  | { kind: 'delegate'; block: ToolBlock };

// The segments of a turn's steps, in order. Prose items (texts, subagent cards, proposed plans, delegate calls)
// break the runs of steps; a tool carrying a plan is left to the plan card; a resolved approval whose tool call
// is among the steps becomes that tool's decision.
export function segmentsOf(steps: readonly Block[]): Segment[] {
  const out: Segment[] = [];
  const decisions = new Map<string, Decision>();
  const tools = new Set(steps.filter((b): b is ToolBlock => b.type === 'tool').map((b) => b.toolUseId));
  for (const b of steps)
    if (b.type === 'permission' && b.resolved && !b.isQuestion && b.toolCall && tools.has(b.toolCall)) decisions.set(b.toolCall, b.resolved);
  const step = (s: StepItem) => {
    const last = out[out.length - 1];
    if (last?.kind === 'steps') last.items.push(s);
    else out.push({ kind: 'steps', items: [s] });
  };
  for (const b of steps) {
    if (b.type === 'text') {
      if (b.text.trim() !== '') out.push({ kind: 'text', block: b });
    } else if (b.type === 'thinking') step({ kind: 'thinking', block: b });
    else if (b.type === 'compacted') step({ kind: 'compacted' });
    else if (b.type === 'permission') {
      if (!(b.resolved && !b.isQuestion && b.toolCall && tools.has(b.toolCall))) step({ kind: 'permission', block: b });
    } else if (b.type === 'tool') {
      if (b.delegateCall) out.push({ kind: 'delegate', block: b });
      else if (b.tool === 'agent') out.push({ kind: 'subagent', block: b });
      else if (b.proposedPlan) out.push({ kind: 'proposed_plan', block: b });
      else if (b.plan) continue;
      else {
        const decision = decisions.get(b.toolUseId);
        step(decision ? { kind: 'tool', block: b, decision } : { kind: 'tool', block: b });
      }
    }
  }
  return out;
}

// A run shown as its one step, without a group: a single tool (tools carry no duration of their own).
export const standsAlone = (items: readonly StepItem[]) => items.length === 1 && items[0]!.kind === 'tool';

type Count = 'thought' | 'command' | 'edit' | 'read' | 'search' | 'fetch' | 'agent' | 'plan' | 'tool' | 'compaction' | 'question' | 'approval';
const kinds: Record<string, Count> = {
  command: 'command',
  read: 'read',
  image: 'read',
  write: 'edit',
  edit: 'edit',
  search: 'search',
  list: 'search',
  web_search: 'search',
  fetch: 'fetch',
  agent: 'agent',
  plan: 'plan',
  question: 'question',
  image_generation: 'tool',
  mcp: 'tool',
  tool: 'tool',
};
const noun = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const times = (verb: string, n: number) => (n === 1 ? `${verb} once` : `${verb} ${n} times`);

// A run's summary: "worked for" and the duration (the last run of a finished turn), then each count in a fixed
// order, joined by " · ", the first letter capitalised.
export function summaryOf(items: readonly StepItem[], workedForMs: number | null = null, formatDuration: (ms: number) => string = String): string {
  const n: Record<Count, number> = { thought: 0, command: 0, edit: 0, read: 0, search: 0, fetch: 0, agent: 0, plan: 0, tool: 0, compaction: 0, question: 0, approval: 0 };
  const edited = new Set<string>();
  let declined = 0;
  let failed = 0;
  for (const s of items) {
    if (s.kind === 'thinking') n.thought++;
    else if (s.kind === 'compacted') n.compaction++;
    else if (s.kind === 'permission') {
      if (s.block.resolved === 'denied') declined++;
      else n[s.block.isQuestion ? 'question' : 'approval']++;
    } else {
      const k = kinds[s.block.step.kind] ?? 'tool';
      if (k === 'edit') edited.add(s.block.path ?? s.block.step.target ?? s.block.toolUseId);
      else n[k]++;
      if (s.decision === 'denied') declined++;
      else if (!s.decision && s.block.status === 'failed') failed++;
    }
  }
  const parts: string[] = [];
  if (workedForMs !== null) parts.push(`worked for ${formatDuration(workedForMs)}`);
  if (n.thought) parts.push(times('thought', n.thought));
  if (n.command) parts.push(`ran ${noun(n.command, 'command')}`);
  if (edited.size) parts.push(`edited ${noun(edited.size, 'file')}`);
  if (n.read) parts.push(`read ${noun(n.read, 'file')}`);
  if (n.search) parts.push(times('searched', n.search));
  if (n.fetch) parts.push(`fetched ${noun(n.fetch, 'page')}`);
  if (n.agent) parts.push(`ran ${noun(n.agent, 'subagent')}`);
  if (n.plan) parts.push('updated the plan');
  if (n.tool) parts.push(`used ${noun(n.tool, 'tool')}`);
  if (n.compaction) parts.push('compacted the context');
  if (n.question) parts.push(`answered ${noun(n.question, 'question')}`);
  if (n.approval) parts.push(`answered ${noun(n.approval, 'approval')}`);
  if (declined) parts.push(`${declined} declined`);
  if (failed) parts.push(`${failed} failed`);
  const out = parts.join(' · ');
  return out.charAt(0).toUpperCase() + out.slice(1);
}

export type Mark = 'running' | 'done' | 'failed' | 'stopped';
export const markTexts: Record<Mark, string> = { running: 'Running', done: 'Done', failed: 'Failed', stopped: 'Stopped' };

// A tool's mark: a tool still running in a finished turn was stopped.
export function markOf(b: ToolBlock, turnEnded: boolean): Mark {
  if (b.status === 'running') return turnEnded ? 'stopped' : 'running';
  return b.status;
}

export const COMMAND_INLINE_LIMIT = 72;
// Whether a command is shown open, in a block of its own: when it has more than one line or is long.
export const commandOpens = (command: string) => command.includes('\n') || command.length > COMMAND_INLINE_LIMIT;

export const OUTPUT_FOLD_LINES = 10;
export const THINKING_FOLD_LINES = 4;
// The lines shown of a text folded beyond `limit` lines, and how many it has; all of them when it fits.
export function folded(text: string, limit: number): { shown: string; total: number; isFolded: boolean } {
  const lines = text.replace(/\n+$/, '').split('\n');
  if (lines.length <= limit) return { shown: lines.join('\n'), total: lines.length, isFolded: false };
  return { shown: lines.slice(0, limit).join('\n'), total: lines.length, isFolded: true };
}

export const stepTexts = {
  steps: 'Steps',
  showAllLines: (n: number) => `Show all ${n} lines`,
  showFewer: 'Show fewer lines',
  copyOutput: 'Copy output',
  compacted: 'Compacted context',
  subagent: 'Subagent',
  thinking: (first: string) => (first ? `Thinking ${first}` : 'Thinking'),
  decisions: { allowed: 'You approved this', denied: 'Declined', dropped: 'Expired' } as Record<Decision, string>,
  approvals: { allowed: 'Approved', denied: 'Declined', dropped: 'Expired' } as Record<Decision, string>,
  questions: { allowed: 'Answered', denied: 'Skipped', dropped: 'Expired' } as Record<Decision, string>,
  answered: (label: string, answer: string) => `${label} → ${answer}`,
  planCommand: 'plan',
  delegateVerbs: {
    delegate_start: 'Started',
    delegate_send: 'Wrote to',
    delegate_answer: 'Answered',
    delegate_stop: 'Stopped',
    delegate_merge: 'Merged',
    delegate_read: 'Read',
  } as Record<string, string>,
};

const leadingVerbs = ['Searched for', 'Edited', 'Created', 'Listed', 'Read'];

// A tool step's line: the verb (running while running or stopped, else done), then the target; an agent step with
// a target shows the target as its verb. A tool with no step of its own reads its verb from the title.
export function stepLine(b: ToolBlock, mark: Mark): { verb: string; target: string } {
  const running = mark === 'running' || mark === 'stopped';
  if (b.step.kind === 'agent' && b.step.target) return { verb: b.step.target, target: '' };
  if (b.step.kind === 'tool' && b.step.running === b.name) {
    const lead = leadingVerbs.find((v) => b.title.startsWith(`${v} `));
    if (lead) return { verb: lead, target: b.title.slice(lead.length + 1) };
    if (b.tool === 'bash') return { verb: 'Ran', target: b.title };
  }
  return { verb: running ? b.step.running : b.step.done, target: [b.step.detail, b.step.target].filter(Boolean).join(' ') };
}
