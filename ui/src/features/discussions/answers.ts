// Answering the agent: the request that waits, the optimistic resolution of its block, the recovery when the
// answer's delivery is uncertain, the question cards' state, and the saved approvals.
import { failureCode } from '../../core/failures';
import type { Block, PermissionBlock, Question, ToolBlock } from '../../app/discussions/blocks';
import { readLine } from '../../app/discussions/lines';

export const answerTexts = {
  couldNotAnswer: "Couldn't answer the agent",
  approval: 'Approval',
  plan: 'Plan',
  question: 'Question',
  decline: 'Decline',
  allowForChat: 'Allow for this chat',
  allowOnce: 'Allow once',
  allowDelegate: 'Allow for this delegate',
  showAll: 'Show all',
  showLess: 'Show less',
  copyPlan: 'Copy plan',
  copied: 'Copied',
  keepPlanning: 'Keep planning',
  approvePlan: 'Approve plan',
  steps: (n: number) => `${n} ${n === 1 ? 'step' : 'steps'}`,
  next: 'Next',
  answer: 'Answer',
  skip: 'Skip',
  answerLater: 'Answer later',
  other: 'Other',
  noApprovals: 'No approvals',
  approvals: 'Approvals',
  approvalCount: (n: number) => (n === 1 ? '1 approval' : `${n} approvals`),
  revoke: 'Revoke',
  revokeTitle: 'Revoke approval?',
  stillWorking: 'The agent is still working in this session.',
  waitingForYou: 'The agent is waiting for you in this session.',
  revokeStops: 'Revoking will stop it and end the work in progress.',
  stopAndRevoke: 'Stop agent and revoke',
  revokeNeedsUpdate: 'Update the workstation to revoke while the agent works',
  couldNotRevoke: "Couldn't revoke the approval",
  carriedFrom: (title: string) => `From ${title}`,
};

const editTools = ['Edit', 'Write', 'MultiEdit', 'NotebookEdit', 'apply_patch'];

export function approvalQuestion(tool: string): string {
  if (tool === 'Bash') return 'Run this command?';
  if (editTools.includes(tool)) return 'Make this change?';
  return tool ? `Allow ${tool}?` : 'Allow this?';
}

// A request the member hasn't answered: an unresolved permission block.
export const unresolved = (b: Block): b is PermissionBlock => b.type === 'permission' && !b.resolved;

// The request waiting for the member: the last unresolved permission block.
export function pendingRequest(blocks: readonly Block[]): PermissionBlock | null {
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    const b = blocks[i]!;
    if (unresolved(b)) return b;
  }
  return null;
}

export const isQuestionRequest = (b: PermissionBlock) => b.isQuestion && !!b.requestId;

// The plan an ExitPlanMode approval proposes: that of the last tool block that has one.
export function proposedPlan(blocks: readonly Block[], b: PermissionBlock): string | null {
  if (b.reason !== 'ExitPlanMode') return null;
  for (let i = blocks.length - 1; i >= 0; i -= 1) {
    const x = blocks[i]!;
    if (x.type === 'tool' && (x as ToolBlock).proposedPlan) return (x as ToolBlock).proposedPlan!;
  }
  return null;
}

export const numberedLines = (plan: string) => plan.split('\n').filter((l) => /^\s*\d+\./.test(l)).length;

export type FailureClass = 'dropped' | 'unconfirmed' | 'unanswered';
export function failureClass(failure: unknown): FailureClass {
  const code = failureCode(failure);
  if (code === 'unknown_request') return 'dropped';
  if (code === 'timed_out' || code === 'connection') return 'unconfirmed';
  return 'unanswered';
}

export const validRequestId = (id: string) => /^[A-Za-z0-9_-]{1,128}$/.test(id);

export type Decision = 'allow_once' | 'allow_for_discussion' | 'deny';
export type SentAnswer = { question: string; selected: string[]; text: string };

// The summaries a resolved question block shows; a secret question's free text never appears.
export function answerSummaries(questions: readonly Question[], answers: readonly SentAnswer[]): { label: string; answer: string }[] {
  return answers.map((a) => {
    const q = questions.find((x) => x.id === a.question);
    const parts = [...a.selected, ...(q?.is_secret || a.text === '' ? [] : [a.text])];
    return { label: q?.header ?? q?.question ?? a.question, answer: parts.join(', ') };
  });
}

// What the transcript says became of a request: its last permission_answered or permission_dropped.
export function requestFate(lines: readonly string[], requestId: string): 'answered' | 'dropped' | null {
  let fate: 'answered' | 'dropped' | null = null;
  for (const line of lines) {
    const read = readLine(line);
    if (read.kind !== 'event') continue;
    const e = read.event;
    const id = e.request_id ?? e.request?.id;
    if (id !== requestId) continue;
    if (e.kind === 'permission_answered') fate = 'answered';
    else if (e.kind === 'permission_dropped') fate = 'dropped';
  }
  return fate;
}

export type AnswerDeps = {
  // Replaces the request's block (found by its identifier) with `fn`'s result.
  patch(fn: (b: PermissionBlock) => PermissionBlock): void;
  send(): Promise<unknown>;
  transcript(): Promise<string[]>;
  failed(title: string, failure: unknown): void;
  outdated(): void;
};

const resolvedAs = (b: PermissionBlock, decision: Decision, note: string, answers: readonly SentAnswer[] | undefined): PermissionBlock => {
  const next: PermissionBlock = { ...b, resolved: decision === 'deny' ? 'denied' : 'allowed' };
  delete next.answer;
  delete next.answered;
  if (note) next.answer = note;
  if (answers) next.answered = answerSummaries(b.questions, answers);
  return next;
};

const reopened = (b: PermissionBlock): PermissionBlock => {
  const next = { ...b };
  delete next.resolved;
  delete next.answer;
  delete next.answered;
  return next;
};

const dropped = (b: PermissionBlock): PermissionBlock => {
  const next: PermissionBlock = { ...b, resolved: 'dropped' };
  delete next.answer;
  delete next.answered;
  return next;
};

// Resolves the block at once, sends the answer, and on a failure settles it by its class.
export async function answerRequest(
  requestId: string,
  decision: Decision,
  note: string,
  answers: readonly SentAnswer[] | undefined,
  deps: AnswerDeps,
): Promise<'answered' | 'dropped' | 'reopened'> {
  deps.patch((b) => resolvedAs(b, decision, note, answers));
  let failure: unknown;
  try {
    await deps.send();
    return 'answered';
  } catch (f: unknown) {
    failure = f;
  }
  if (failureCode(failure) === 'host_outdated') deps.outdated();
  const kind = failureClass(failure);
  if (kind === 'dropped') {
    deps.patch(dropped);
    return 'dropped';
  }
  if (kind === 'unconfirmed') {
    let fate: 'answered' | 'dropped' | null = null;
    try {
      fate = requestFate(await deps.transcript(), requestId);
    } catch {
      fate = null;
    }
    if (fate === 'answered') return 'answered';
    if (fate === 'dropped') {
      deps.patch(dropped);
      return 'dropped';
    }
  }
  deps.patch(reopened);
  deps.failed(answerTexts.couldNotAnswer, failure);
  return 'reopened';
}

// The question card's state of one request.
export type Choice = { selected: string[]; isOtherChosen: boolean; otherText: string };
export type QuestionState = { step: number; choices: Record<string, Choice> };

export const emptyChoice = (): Choice => ({ selected: [], isOtherChosen: false, otherText: '' });
export const choiceOf = (s: QuestionState, q: Question): Choice => s.choices[q.id] ?? emptyChoice();

export function isAnswered(c: Choice): boolean {
  return c.selected.length > 0 || (c.isOtherChosen && c.otherText.trim() !== '');
}

export const allAnswered = (qs: readonly Question[], s: QuestionState) => qs.every((q) => isAnswered(choiceOf(s, q)));

export function firstUnanswered(qs: readonly Question[], s: QuestionState): number {
  const i = qs.findIndex((q) => !isAnswered(choiceOf(s, q)));
  return i < 0 ? qs.length - 1 : i;
}

// Where "Next" goes: the first unanswered question after the shown one, else the first unanswered one.
export function nextUnanswered(qs: readonly Question[], s: QuestionState): number {
  const after = qs.findIndex((q, i) => i > s.step && !isAnswered(choiceOf(s, q)));
  return after >= 0 ? after : firstUnanswered(qs, s);
}

// Chooses an option: a single-select question takes it alone (dropping "Other") and moves on to the first
// unanswered question; a multi-select one toggles it.
export function chooseOption(qs: readonly Question[], s: QuestionState, index: number, label: string): QuestionState {
  const q = qs[index]!;
  const c = choiceOf(s, q);
  if (q.multi_select) {
    const selected = c.selected.includes(label) ? c.selected.filter((l) => l !== label) : [...c.selected, label];
    return { ...s, choices: { ...s.choices, [q.id]: { ...c, selected } } };
  }
  const next = { ...s, choices: { ...s.choices, [q.id]: { ...c, selected: [label], isOtherChosen: false } } };
  return { ...next, step: firstUnanswered(qs, next) };
}

export function setOther(qs: readonly Question[], s: QuestionState, index: number, text: string): QuestionState {
  const q = qs[index]!;
  const c = choiceOf(s, q);
  const selected = q.multi_select ? c.selected : [];
  return { ...s, choices: { ...s.choices, [q.id]: { selected, isOtherChosen: true, otherText: text } } };
}

export function answersOf(qs: readonly Question[], s: QuestionState): SentAnswer[] {
  return qs.map((q) => {
    const c = choiceOf(s, q);
    return { question: q.id, selected: c.selected, text: c.isOtherChosen ? c.otherText.trim() : '' };
  });
}

export type SavedApproval = {
  id: string;
  tool: string;
  pattern: string;
  savedAt?: number;
  savedAtTurn?: number;
  carriedFrom?: { id: string; title: string };
};

export function readApprovals(value: unknown): SavedApproval[] {
  const list = Array.isArray(value) ? value : value && typeof value === 'object' ? (value as { approvals?: unknown }).approvals : null;
  if (!Array.isArray(list)) return [];
  return list.flatMap((raw): SavedApproval[] => {
    if (!raw || typeof raw !== 'object') return [];
    const a = raw as Record<string, unknown>;
    if (typeof a.id !== 'string') return [];
    const out: SavedApproval = { id: a.id, tool: typeof a.tool === 'string' ? a.tool : '', pattern: typeof a.pattern === 'string' ? a.pattern : '' };
    const at = typeof a.saved_at === 'number' ? a.saved_at : typeof a.saved_at === 'string' ? Date.parse(a.saved_at) : NaN;
    if (Number.isFinite(at)) out.savedAt = at;
    if (typeof a.saved_at_sequence === 'number') out.savedAtTurn = a.saved_at_sequence;
    const from = a.approved_in as Record<string, unknown> | undefined;
    if (from && typeof from.discussion === 'string') out.carriedFrom = { id: from.discussion, title: typeof from.title === 'string' ? from.title : '' };
    return [out];
  });
}

