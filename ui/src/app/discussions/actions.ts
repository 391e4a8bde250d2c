// Agent actions: the well-known tasks that tool buttons ask a discussion's agent to do. Each is an identifier with
// instructions (the workspace's own when an administrator changed them, else the defaults here) whose placeholders
// are filled from the discussion and the caller.
import { z } from 'zod';

import { agentActionsSchema, callRoute, routes } from '../../api/routes';
import { failureMessage } from '../../core/failures';
import { showToast } from '../session/toasts';
import { sendHooks, sendMessage, type Outcome } from './sending';
import { discussionTexts as t } from './texts';

const lines = (...l: string[]) => [l[0]!, ...l.slice(1).map((x) => `- ${x}`)].join('\n');
const tick = '`';
const pullRequestLines = [
  'Title it with what the change does, in the imperative.',
  'In the body, list the changes, how you tested them and what a reviewer should check.',
  'Link the issue if the session has one.',
];

export const defaultInstructions = {
  review: lines(
    'Review the changes on {branch} against {default_branch}.',
    'Check correctness, security, error handling and missing tests.',
    'For each problem, give the file and line, what is wrong and the fix.',
    "Don't change any code.",
  ),
  commit: lines(
    'Commit the changes on {branch}.',
    'Group related changes, one commit each.',
    'Write a one or two sentence message that says what changed and why.',
    "Don't commit secrets, .env files or build output.",
  ),
  push: lines('Push {branch} to origin.', "Don't force push."),
  draft_pull_request: lines(
    'Commit {branch}, then open a draft pull request against {default_branch} with the quarn_git tool pull_request_create.',
    ...pullRequestLines,
  ),
  pull_request: lines(
    'Commit {branch}, then open a pull request against {default_branch} with the quarn_git tool pull_request_create.',
    ...pullRequestLines,
  ),
  mark_ready: lines(
    'Mark pull request {pull_request} as ready for review with the quarn_git tool pull_request_ready and ready set to true.',
    'Run the checks first and stop if any fail.',
  ),
  resolve_conflicts: lines(
    'Resolve the merge conflicts between {branch} and {default_branch}.',
    "Keep both sides' intent and explain each resolution.",
    'Rerun the failing checks, then push.',
  ),
  configure_preview: lines(
    'Set the preview command for this worktree.',
    'Use the command that starts the development server, bound to 0.0.0.0.',
    'Report the command and the port.',
  ),
  summarize_pull_request: lines(
    'Summarize pull request {pull_request} for the reviewer.',
    'Say what changed and why in three or four sentences.',
    'List the files a reviewer should read first and the risky parts.',
    'Post the summary as a comment on the pull request.',
  ),
  address_review_comments: lines(
    'Address the open review comments on pull request {pull_request}.',
    'Read them with the quarn_git tool pull_request_reviews.',
    "Fix each comment or reply with the reason you didn't.",
    'Reply to each thread with the quarn_git tool pull_request_thread_reply, and resolve the threads you fixed with pull_request_thread_resolve.',
    'Rerun the checks, then push.',
  ),
  address_line_comments: lines(
    'Address my review comments on {branch}.',
    "Change the code for each comment, or reply with the reason you didn't.",
  ),
  fix_task: lines(
    `${tick}{command}${tick} failed with exit code {exit_code}. Fix it.`,
    'Find the cause before changing code, and keep the fix small.',
    `Rerun ${tick}{command}${tick} until it passes.`,
  ),
  fix_check: lines(
    'The {check} check failed on pull request {pull_request}. Fix it.',
    "Read its log with the quarn_git tool pull_request_check_log. Open {log_url} only when that tool can't read it.",
    'Reproduce it in the workstation, fix it and push.',
  ),
  fix_preview: lines(
    "The preview on port {port} isn't working. Fix it.",
    `It runs ${tick}{command}${tick}.`,
    'Find the cause in the log, fix it and restart the preview.',
  ),
  verify_preview: lines(
    'Verify the changes on {branch} in the preview on port {port}.',
    'Open the pages the changes touch and check they render and work.',
    'Report what you checked and anything broken.',
  ),
  preview_comment: lines(
    'Address my comments on the preview on port {port}.',
    'Quoted elements are CSS selectors from the page.',
    'Change the code, then check the preview again.',
  ),
  explain_terminal: `${tick}{command}${tick} exited with code {exit_code} in my terminal. Explain why and how to fix it.`,
  explain_change: lines('Explain the change to {path} on {branch}.', 'Say what it does and why it was needed.'),
  review_file: lines(
    'Review the changes to {path} on {branch}.',
    'For each problem, give the line, what is wrong and the fix.',
    "Don't change any code.",
  ),
} as const;
export type ActionId = keyof typeof defaultInstructions;

export type Values = Partial<Record<'branch' | 'default_branch' | 'pull_request' | 'command' | 'exit_code' | 'check' | 'log_url' | 'port' | 'path', string>>;

// Every "{name}" of lowercase letters and "_" with a value is replaced; one without a value stays as written.
export function fill(instructions: string, values: Values): string {
  return instructions.replace(/\{([a-z_]+)\}/g, (whole, name: string) => {
    const value = (values as Record<string, string | undefined>)[name];
    return value === undefined ? whole : value;
  });
}

// ---- the workspace's own instructions ---------------------------------------------------------------------------

export type WorkspaceActions = z.output<typeof agentActionsSchema>;

const FRESH_MS = 300_000;
const fetched = new Map<string, { at: number; actions: Promise<WorkspaceActions | null> }>();

// The workspace's actions, fresh for five minutes; a failed fetch falls back to the defaults (null).
export function workspaceActions(workspaceId: string, now = Date.now()): Promise<WorkspaceActions | null> {
  const known = fetched.get(workspaceId);
  if (known && now - known.at < FRESH_MS) return known.actions;
  const actions = callRoute(routes.agentActions, [workspaceId])
    .catch((failure: unknown) => {
      console.warn(`Couldn't load the workspace's agent actions: ${failureMessage(failure)}`);
      if (fetched.get(workspaceId)?.actions === actions) fetched.delete(workspaceId);
      return null;
    });
  fetched.set(workspaceId, { at: now, actions });
  return actions;
}
export function forgetActions(): void {
  fetched.clear();
}

export function instructionsOf(id: ActionId, workspace: WorkspaceActions | null): string {
  return workspace?.actions.find((a) => a.id === id)?.instructions ?? defaultInstructions[id];
}

// ---- values and messages --------------------------------------------------------------------------------------

export type ActionDiscussion = { branch?: string; checkout?: { base?: string }; pr?: { url: string; base?: string }; pullRequestUrl?: string };

export function discussionValues(d: ActionDiscussion | null, given: Values = {}, fresh = false): Values {
  const base = d?.pr?.base ?? (d?.checkout?.base ? afterRemote(d.checkout.base) : undefined);
  const values: Values = {
    branch: d?.branch || (fresh ? 'your branch' : 'the current branch'),
    default_branch: base || 'the default branch',
  };
  const url = d?.pr?.url ?? d?.pullRequestUrl;
  if (url) values.pull_request = url;
  return { ...values, ...given };
}

// "origin/main" is "main"; a base without a remote stays as it is.
function afterRemote(base: string): string {
  const at = base.indexOf('/');
  return at < 0 ? base : base.slice(at + 1);
}

export function actionMessage(ids: readonly ActionId[], workspace: WorkspaceActions | null, values: Values, details: readonly string[] = []): string {
  const text = ids.map((id) => fill(instructionsOf(id, workspace), values)).join('\n');
  return [text, ...details].join('\n');
}

// The member's half-written draft goes along as the action's last line.
export function withDraft(message: string, draft: string): string {
  return draft.trim() === '' ? message : `${message}\n- ${draft}`;
}

// A code fence around text: at least three backquotes, one more than the longest run inside.
export function fenced(text: string): string {
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}\n${text}\n${fence}`;
}

export type FailedRun = { name: string; link?: string; errorLines?: readonly string[] };

// One line per failed run with its link (else the pull request's), then its last 40 error lines fenced.
export function fixCheckDetails(runs: readonly FailedRun[], pullRequestUrl: string): string[] {
  return runs.flatMap((run) => {
    const head = `- ${run.name}: ${run.link ?? pullRequestUrl}`;
    const errors = (run.errorLines ?? []).slice(-40);
    return errors.length > 0 ? [head, fenced(errors.join('\n'))] : [head];
  });
}

export type FixStep = { conflicts: boolean; failedRuns: readonly FailedRun[]; url: string };
// A pull request's fix: its conflicts first, else its failed checks.
export function fixStep(pr: FixStep): { id: ActionId; values: Values; details: string[] } {
  if (pr.conflicts) return { id: 'resolve_conflicts', values: {}, details: [] };
  const names = pr.failedRuns.map((r) => r.name);
  return {
    id: 'fix_check',
    values: { check: names.length > 0 ? names.join(', ') : 'CI', log_url: pr.failedRuns[0]?.link ?? pr.url },
    details: fixCheckDetails(pr.failedRuns, pr.url),
  };
}

export const mergeMessage = (url: string): string => `Merge pull request ${url} with a merge commit, not a squash.`;

export type ListedPullRequest = { repository: string; number: number; url: string; head: string; base: string; host: string; conflicts: boolean };
// The lines an action from the pull-request list starts with, then a blank line before its instructions.
export function pullRequestContext(pr: ListedPullRequest, discussionBranch: string | undefined): string[] {
  const out = [`Pull request: ${pr.repository}#${pr.number} (${pr.url})`, `Source branch: ${pr.head}`, `Target branch: ${pr.base}`];
  if (pr.conflicts) out.push(`${pr.host} reports merge conflicts on this pull request.`);
  if (discussionBranch !== pr.head) out.push(`Switch to ${pr.head} before making changes.`);
  return out;
}

// ---- asking a discussion's agent ----------------------------------------------------------------------------

export type AskState = {
  uploading: boolean;
  workstationLoaded: boolean;
  workstationRunning: boolean;
  workstationName: string;
  discussion: { id: string; transcriptLoading: boolean } | null;
};

// Why the agent can't be asked now, or null.
export function askRefusal(at: AskState): string | null {
  if (at.uploading) return t.filesUploading;
  if (!at.workstationLoaded) return t.workstationNotLoaded;
  if (!at.discussion) return t.openSessionFirst;
  if (!at.workstationRunning) return t.startFirst(at.workstationName);
  if (at.discussion.transcriptLoading) return t.loadingSession;
  return null;
}

// Sends the action's message into the discussion, with the composer's draft as its last line; a refusal changes
// nothing and keeps the draft.
export async function askAgent(at: AskState, message: string): Promise<Outcome | null> {
  const refused = askRefusal(at);
  if (refused || !at.discussion) {
    showToast({ title: t.couldNotAsk, body: refused ?? t.openSessionFirst, tone: 'error' });
    return null;
  }
  const id = at.discussion.id;
  const text = withDraft(message, sendHooks.draft(id));
  sendHooks.setDraft(id, '');
  return sendMessage(id, { text });
}
