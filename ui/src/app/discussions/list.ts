// The agent's discussion list merged into the records: known records follow what the list owns (unless a change of
// the member's is in flight), new ones are appended.
import { z } from 'zod';

import { checkoutSchema, portsSchema } from './lines';
import type { ChosenStatus, Discussion, PullRequest } from './records';
import { statusFromList } from './status';
import { discussionTexts as t } from './texts';

const usage = z.object({ used_tokens: z.number(), window_tokens: z.number() });
const tokens = z.object({
  input_tokens: z.number(),
  output_tokens: z.number(),
  cache_read_tokens: z.number(),
  cache_write_tokens: z.number(),
  reasoning_tokens: z.number(),
});

export const listEntrySchema = z.object({
  discussion: z.string(),
  agent: z.enum(['claude', 'codex', 'opencode']),
  project: z.string(),
  worktree: z.string().nullish(),
  session: z.string().nullish(),
  title: z.string(),
  mode: z.enum(['supervised', 'ask_first', 'skip_permissions']),
  agent_session: z.string().nullish(),
  state: z.string(),
  queue: z.array(z.object({ text: z.string() }).passthrough()).default([]),
  parent: z.object({ discussion: z.string(), title: z.string(), relation: z.string() }).nullish(),
  forwards: z.array(z.object({ turn: z.number(), to: z.string(), title: z.string(), message: z.string() })).default([]),
  branch: z.string().nullish(),
  pull_request_url: z.string().nullish(),
  checkout: z.unknown(),
  ports: z.unknown(),
  settled_at: z.string().nullish(),
  archived: z.boolean().default(false),
  archived_at: z.string().nullish(),
  model: z.string().nullish(),
  effort: z.enum(['low', 'medium', 'high', 'xhigh', 'max']).nullish(),
  fast: z.boolean().nullish(),
  context_window: z.enum(['default', '1m']).nullish(),
  context_usage: usage.nullish(),
  token_usage: tokens.nullish(),
  delegate: z.unknown(),
  updated_at_ms: z.number().default(0),
  chosen_status: z.enum(['review', 'done', 'unread']).nullish().catch(null),
});
export type ListEntry = z.output<typeof listEntrySchema>;

// What a list load must not overwrite: placements being moved, modes being changed, archives and restores pending.
export type Guards = {
  moving: ReadonlySet<string>;
  changingMode: ReadonlySet<string>;
  archiving: ReadonlyMap<string, boolean>;
};
export const noGuards: Guards = { moving: new Set(), changingMode: new Set(), archiving: new Map() };

// A pull request from its address: host, owner/name and number.
export function parsePullRequest(url: string | null | undefined): PullRequest | undefined {
  if (!url) return undefined;
  const m = /^https?:\/\/([^/]+)\/(.+?)\/pull(?:s|-requests)?\/(\d+)\/?$/.exec(url);
  if (!m) return undefined;
  return { url, host: m[1]!, repo: m[2]!, number: Number(m[3]) };
}

const settledOf = (e: ListEntry): number => {
  const parsed = e.settled_at ? Date.parse(e.settled_at) : NaN;
  return Number.isNaN(parsed) ? e.updated_at_ms : parsed;
};

function checkoutOf(e: ListEntry): Discussion['checkout'] | undefined {
  if (e.checkout === undefined || e.checkout === null) return undefined;
  const read = checkoutSchema.safeParse(e.checkout);
  if (read.success) return read.data;
  console.warn(t.checkoutUnreadable);
  return undefined;
}

const portsOf = (e: ListEntry) => {
  const read = portsSchema.safeParse(e.ports);
  return read.success ? read.data : undefined;
};

function hostOf(e: ListEntry): NonNullable<Discussion['live']>['host'] {
  const h: NonNullable<NonNullable<Discussion['live']>['host']> = { queue: [] };
  if (e.context_usage) h.contextUsage = { usedTokens: e.context_usage.used_tokens, windowTokens: e.context_usage.window_tokens };
  if (e.token_usage)
    h.tokenUsage = {
      inputTokens: e.token_usage.input_tokens,
      outputTokens: e.token_usage.output_tokens,
      cacheReadTokens: e.token_usage.cache_read_tokens,
      cacheWriteTokens: e.token_usage.cache_write_tokens,
      reasoningTokens: e.token_usage.reasoning_tokens,
    };
  return h;
}

const forwardsOf = (e: ListEntry) => e.forwards.map((f) => ({ turn: f.turn, chatId: f.to, title: f.title, messageId: f.message }));
const sameForwards = (a: Discussion['forwards'], b: NonNullable<Discussion['forwards']>) =>
  (a ?? []).length === b.length && (a ?? []).every((f, i) => f.turn === b[i]!.turn && f.messageId === b[i]!.messageId);

function optional<K extends keyof Discussion>(d: Discussion, key: K, value: Discussion[K] | null | undefined): Discussion {
  if (value === undefined || value === null) {
    if (!(key in d)) return d;
    const next = { ...d };
    delete next[key];
    return next;
  }
  return { ...d, [key]: value };
}

// The list's status for a record; an unknown state warns and gives null.
function listedStatus(e: ListEntry) {
  const status = statusFromList(e.state);
  if (status === null) console.warn(t.unknownListState + e.state);
  return status;
}

function mergeKnown(d: Discussion, e: ListEntry, guards: Guards): { record: Discussion; reload: boolean } {
  let r = d;
  const pending = guards.archiving.get(d.id);
  r = { ...r, archived: pending ?? e.archived };
  r = optional(r, 'worktree', e.worktree);
  r = optional(r, 'ports', portsOf(e));
  r = optional(r, 'delegate', e.delegate);
  const forwards = forwardsOf(e);
  if (!sameForwards(r.forwards, forwards)) r = { ...r, forwards };
  r = optional(r, 'pullRequestUrl', e.pull_request_url);
  r = optional(r, 'pr', parsePullRequest(e.pull_request_url) ?? (e.pull_request_url ? r.pr : undefined));
  if (!guards.moving.has(d.id)) r = optional<'chosenStatus'>(r, 'chosenStatus', e.chosen_status as ChosenStatus | null);
  if (!guards.changingMode.has(d.id)) r = { ...r, mode: e.mode };
  if (d.live?.host) return { record: r, reload: false };
  // A record the session host didn't know yet takes the rest of the entry.
  if (!r.model && e.model) r = { ...r, model: e.model };
  if (!r.effort && e.effort) r = { ...r, effort: e.effort };
  if (r.fast === undefined && typeof e.fast === 'boolean') r = { ...r, fast: e.fast };
  if (!r.contextWindow && e.context_window) r = { ...r, contextWindow: e.context_window };
  r = optional(r, 'creation', undefined);
  r = optional(r, 'checkout', checkoutOf(e) ?? r.checkout);
  r = optional(r, 'sessionId', e.session);
  r = { ...r, branch: e.branch ?? r.branch, settledAt: settledOf(e) };
  // Only a finished listed state replaces the status; an unknown one never does.
  if (r.status === 'done') {
    const status = listedStatus(e);
    if (status) r = { ...r, status };
  }
  const live = r.live ?? { allowed: [], loaded: false };
  r = { ...r, live: { ...live, host: hostOf(e) } };
  return { record: r, reload: live.loaded };
}

function fresh(e: ListEntry, workstationId: string): Discussion {
  const status = listedStatus(e) ?? 'done';
  let d: Discussion = {
    id: e.discussion,
    workstationId,
    title: e.title,
    project: e.project,
    branch: e.branch ?? '',
    agent: e.agent,
    mode: e.mode,
    status,
    updatedAt: e.updated_at_ms,
    settledAt: settledOf(e),
    changes: [],
    forwards: forwardsOf(e),
    archived: e.archived,
    live: { allowed: [], loaded: false, ...(e.agent_session ? { agentSession: e.agent_session } : {}), host: hostOf(e) },
  };
  d = optional(d, 'worktree', e.worktree);
  d = optional(d, 'sessionId', e.session);
  d = optional(d, 'ports', portsOf(e));
  d = optional(d, 'pullRequestUrl', e.pull_request_url);
  d = optional(d, 'pr', parsePullRequest(e.pull_request_url));
  d = optional(d, 'model', e.model);
  d = optional(d, 'effort', e.effort);
  d = optional(d, 'fast', e.fast);
  d = optional(d, 'contextWindow', e.context_window);
  d = optional<'chosenStatus'>(d, 'chosenStatus', e.chosen_status as ChosenStatus | null);
  d = optional(d, 'delegate', e.delegate);
  d = optional(d, 'checkout', checkoutOf(e));
  if (e.parent) d.parent = { id: e.parent.discussion, title: e.parent.title, relation: e.parent.relation };
  return d;
}

// The records after a list load, and those whose transcripts were loaded before and are to be loaded again.
export function mergeList(
  records: readonly Discussion[],
  entries: readonly unknown[],
  workstationId: string,
  guards: Guards = noGuards,
): { records: Discussion[]; reload: string[] } {
  const out = records.slice();
  const reload: string[] = [];
  for (const raw of entries) {
    const read = listEntrySchema.safeParse(raw);
    if (!read.success) {
      console.warn(`Skipped a session of the workstation's list: ${read.error.issues[0]?.message ?? 'unreadable'}`);
      continue;
    }
    const e = read.data;
    const at = out.findIndex((d) => d.id === e.discussion);
    if (at < 0) {
      out.push(fresh(e, workstationId));
      continue;
    }
    const merged = mergeKnown(out[at]!, e, guards);
    out[at] = merged.record;
    if (merged.reload) reload.push(e.discussion);
  }
  return { records: out, reload };
}
