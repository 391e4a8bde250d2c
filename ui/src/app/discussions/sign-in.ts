// Signing the coding agents that run on the member's own subscription in on the workstation: the lines of the
// sign-in stream, the steps a flow goes through, each tool's shown state, and the flow itself.
import { z } from 'zod';

import { createStore } from '../../base/store';
import { listenCore } from '../../core/events';
import { failureMessage } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import { noticeTexts as t } from './notice-texts';
import type { AgentReport } from './report';

export const subscriptionTools = ['claude-code', 'codex'] as const;
export type SubscriptionTool = (typeof subscriptionTools)[number];
export const isSubscriptionTool = (tool: string): tool is SubscriptionTool =>
  (subscriptionTools as readonly string[]).includes(tool);

const reportSchema = z.object({
  tool: z.enum(subscriptionTools),
  signed_in: z.boolean(),
  account_email: z.string().nullable().default(null),
  plan: z.string().nullable().default(null),
});
export type SignInReport = z.output<typeof reportSchema>;
const failureSchema = z.object({ tool: z.enum(subscriptionTools), message: z.string() });

const lineSchema = z.discriminatedUnion('type', [
  z.object({
    type: z.literal('prompt'),
    url: z.string().url(),
    code: z.string().nullable().optional(),
    needs_code: z.boolean().optional(),
  }),
  z.object({ type: z.literal('done'), sign_in: reportSchema }),
  z.object({
    type: z.literal('status'),
    sign_ins: z.array(reportSchema).default([]),
    failures: z.array(failureSchema).default([]),
  }),
  z.object({ type: z.literal('error'), message: z.string() }),
]);
export type SignInLine = z.output<typeof lineSchema>;

// A line as text (the stream) or as a value (the status and sign-out answers); what doesn't fit is an error step.
export function readSignInLine(line: unknown): SignInLine {
  let value = line;
  if (typeof line === 'string') {
    try {
      value = JSON.parse(line);
    } catch {
      value = undefined;
    }
  }
  const read = lineSchema.safeParse(value);
  return read.success ? read.data : { type: 'error', message: t.unreadableStep };
}

export type Step =
  | { kind: 'starting' }
  | { kind: 'checking' }
  | { kind: 'prompt'; url: string; code: string | null; needsCode: boolean }
  | { kind: 'done'; report: SignInReport }
  | { kind: 'failed'; message: string };

export type StepInput = { line: SignInLine } | { end: true } | { codeSent: true };

// Once done or failed nothing moves the step; status lines never do; an end before done is a failure.
export function nextStep(step: Step, input: StepInput): Step {
  if (step.kind === 'done' || step.kind === 'failed') return step;
  if ('end' in input) return { kind: 'failed', message: t.stoppedEarly };
  if ('codeSent' in input) return { kind: 'checking' };
  const line = input.line;
  switch (line.type) {
    case 'prompt':
      return { kind: 'prompt', url: line.url, code: line.code ?? null, needsCode: line.needs_code === true };
    case 'done':
      return { kind: 'done', report: line.sign_in };
    case 'error':
      return { kind: 'failed', message: line.message };
    case 'status':
      return step;
  }
}

export type Readiness = 'connecting' | 'ready' | 'agent_outdated';

export function signInReadiness(report: AgentReport | undefined): Readiness {
  if (!report || report.runningKind === 'unavailable') return 'connecting';
  return report.capabilities.signs_in ? 'ready' : 'agent_outdated';
}

export type ToolState =
  | { kind: 'checking' }
  | { kind: 'agent_outdated' }
  | { kind: 'signed_in'; account: string }
  | { kind: 'signed_out' }
  | { kind: 'failed'; message: string };

export type SignInStatus = { sign_ins: SignInReport[]; failures: { tool: SubscriptionTool; message: string }[] };

// The status answer: a status line, or a failure with the line's message.
export function readStatus(answer: unknown): SignInStatus {
  const line = readSignInLine(answer);
  if (line.type === 'status') return { sign_ins: line.sign_ins, failures: line.failures };
  throw new Error(line.type === 'error' ? line.message : t.otherStep);
}

export function toolState(
  tool: string | null,
  readiness: Readiness | { failed: string },
  status: { data?: SignInStatus; error?: unknown },
): ToolState {
  if (tool === null) return { kind: 'signed_out' };
  if (typeof readiness === 'object') return { kind: 'failed', message: readiness.failed };
  if (readiness === 'connecting') return { kind: 'checking' };
  if (readiness === 'agent_outdated') return { kind: 'agent_outdated' };
  if (status.error !== undefined && status.error !== null) return { kind: 'failed', message: failureMessage(status.error) };
  const failure = status.data?.failures.find((f) => f.tool === tool);
  if (failure) return { kind: 'failed', message: failure.message };
  const report = status.data?.sign_ins.find((r) => r.tool === tool);
  if (!report) return { kind: 'checking' };
  if (!report.signed_in) return { kind: 'signed_out' };
  return { kind: 'signed_in', account: [report.account_email, report.plan].filter(Boolean).join(', ') };
}

export function stateText(state: ToolState): string {
  switch (state.kind) {
    case 'signed_in':
      return state.account ? `${t.states.signed_in}: ${state.account}` : t.states.signed_in;
    case 'failed':
      return `${t.states.failed}: ${state.message}`;
    default:
      return t.states[state.kind];
  }
}

export const statusKey = (workstationId: string | null) => ['agent-sign-in-status', workstationId] as const;
export const statusStaleMs = 30_000;
export const reportPollMs = 15_000;

export async function fetchStatus(workstationId: string): Promise<SignInStatus> {
  return readStatus(await remoteCall('agent_sign_in_status', { workstationId }));
}

// Signs a tool out; answers the message of a refusal, or null.
export async function signOut(workstationId: string, tool: SubscriptionTool): Promise<string | null> {
  try {
    const line = readSignInLine(await remoteCall('agent_sign_out', { workstationId, tool }));
    return line.type === 'error' ? line.message : null;
  } catch (failure: unknown) {
    return failureMessage(failure);
  }
}

// The account rows of a discussion's usage popover.
export function accountRows(tool: SubscriptionTool, state: ToolState, report?: SignInReport): [string, string][] {
  const a = t.account;
  if (state.kind === 'checking') return [[a.status, a.checking]];
  if (state.kind === 'failed') return [[a.status, a.failed]];
  if (state.kind === 'agent_outdated') return [[a.status, a.outdated]];
  if (state.kind === 'signed_out' || !report) return [[a.status, a.signedOut]];
  const plan = report.plan ? report.plan.charAt(0).toUpperCase() + report.plan.slice(1) : a.none;
  return [
    [a.provider, a.providers[tool]!],
    [a.plan, plan],
    ...(tool === 'codex' ? ([[a.auth, a.chatGptLogin]] as [string, string][]) : []),
    [a.accountRow, report.account_email ?? a.none],
  ];
}

// The tool whose sign-in dialog is open, with the workstation it signs in on.
export const signInStore = createStore<{ signingIn: { tool: SubscriptionTool; workstationId: string } | null }>({
  signingIn: null,
});

export function openSignIn(tool: SubscriptionTool, workstationId: string): void {
  signInStore.set({ signingIn: { tool, workstationId } });
}

export function closeSignIn(): void {
  signInStore.set({ signingIn: null });
}

// One flow: subscribed before the start, which a failed start cancels again. The answer tears it down (and
// always cancels the workstation's sign-in) and sends a code.
export function runSignIn(
  workstationId: string,
  tool: SubscriptionTool,
  onStep: (step: Step) => void,
): { stop: () => void; sendCode: (code: string) => Promise<void> } {
  let step: Step = { kind: 'starting' };
  let stopped = false;
  const unlisten: (() => void)[] = [];
  const move = (input: StepInput) => {
    const next = nextStep(step, input);
    if (next === step || stopped) return;
    step = next;
    onStep(next);
  };
  const cancel = () => void remoteCall('agent_sign_in_cancel', { workstationId }).catch(() => {});
  onStep(step);
  void (async () => {
    try {
      unlisten.push(await listenCore(`agent-sign-in:${workstationId}`, (text) => move({ line: readSignInLine(text) })));
      unlisten.push(await listenCore(`agent-sign-in-end:${workstationId}`, () => move({ end: true })));
      if (stopped) {
        unlisten.splice(0).forEach((u) => u());
        return;
      }
      await remoteCall('agent_sign_in_start', { workstationId, tool });
    } catch (failure: unknown) {
      unlisten.splice(0).forEach((u) => u());
      cancel();
      move({ line: { type: 'error', message: failureMessage(failure) } });
    }
  })();
  return {
    stop: () => {
      if (stopped) return;
      stopped = true;
      unlisten.splice(0).forEach((u) => u());
      cancel();
    },
    sendCode: async (code: string) => {
      await remoteCall('agent_sign_in_code', { workstationId, code: code.trim() });
      move({ codeSent: true });
    },
  };
}
