// The session host's event lines as the interface reads them: one JSON object per line, checked field by field.
import { z } from 'zod';

import { hostStates } from './records';

const int = z.number().int();
const attachment = z.object({ name: z.string(), snapshot: z.string().optional() });
const question = z.object({
  id: z.string(),
  header: z.string().optional(),
  question: z.string(),
  options: z.array(z.object({ label: z.string(), description: z.string().optional() })).default([]),
  multi_select: z.boolean().default(false),
  allows_free_text: z.boolean().default(false),
  is_secret: z.boolean().default(false),
});
const backgroundAgent = z.object({
  id: z.string(),
  name: z.string().optional(),
  description: z.string().optional(),
  state: z.enum(['running', 'completed', 'failed', 'stopped']).default('running'),
  last_tool: z.string().optional(),
  tool_uses: int.optional(),
  duration_ms: z.number().optional(),
  summary: z.string().optional(),
  tool_call: z.string().optional(),
});
export const checkoutSchema = z.object({
  state: z.enum(['fresh', 'dirty', 'committed', 'pushed', 'pull_request_open', 'merged']),
  branch: z.string().optional(),
  base: z.string().optional(),
  ahead: int.nonnegative(),
  behind: int.nonnegative(),
  uncommitted: z.array(z.string()),
  unpushed: int.nonnegative(),
});
export const portsSchema = z.object({ first: int, last: int });
const from = z.object({
  kind: z.enum(['session', 'quarnos']),
  discussion: z.string().optional(),
  title: z.string().optional(),
  delegates: z.array(z.unknown()).optional(),
  brief: z.boolean().optional(),
  hidden: z.boolean().optional(),
});

export const eventSchema = z.object({
  sequence: int.nonnegative().default(0),
  time: z.string(),
  kind: z.string(),
  text: z.string().optional(),
  message_id: z.string().optional(),
  messages: z
    .array(z.object({ id: z.string().optional(), text: z.string(), attachments: z.array(attachment).optional(), from: from.optional() }))
    .optional(),
  attachments: z.array(attachment).optional(),
  delivery: z.enum(['now', 'queue']).optional(),
  fast: z.boolean().optional(),
  tool_call: z.string().optional(),
  tool: z.string().optional(),
  input: z.string().optional(),
  output: z.string().optional(),
  output_cut: z.boolean().optional(),
  is_error: z.boolean().optional(),
  request: z
    .object({
      id: z.string(),
      kind: z.enum(['tool', 'question']),
      tool: z.string().optional(),
      tool_call: z.string().optional(),
      summary: z.string().optional(),
      proposed_rule: z.string().optional(),
      questions: z.array(question).default([]),
    })
    .optional(),
  answer: z
    .object({
      decision: z.enum(['allow_once', 'allow_for_discussion', 'deny']),
      note: z.string().optional(),
      answers: z
        .array(z.object({ question: z.string(), selected: z.array(z.string()).default([]), text: z.string().default('') }))
        .default([]),
      remember: z.unknown().optional(),
      answered_by: z.enum(['member', 'rule', 'expiry']),
    })
    .optional(),
  request_id: z.string().optional(),
  reason: z.string().optional(),
  exit_code: int.optional(),
  agent_session: z.string().optional(),
  agent_turn: z.union([z.string(), z.number()]).optional(),
  agent_version: z.string().optional(),
  method: z.string().optional(),
  state: z.enum(hostStates as [string, ...string[]]).optional(),
  working_since: z.string().optional(),
  attempt: int.optional(),
  background_agents: z.array(backgroundAgent).optional(),
  finished_background_agents: z.array(backgroundAgent).optional(),
  context_usage: z.object({ used_tokens: z.number(), window_tokens: z.number() }).optional(),
  token_usage: z
    .object({
      input_tokens: z.number(),
      output_tokens: z.number(),
      cache_read_tokens: z.number(),
      cache_write_tokens: z.number(),
      reasoning_tokens: z.number(),
    })
    .optional(),
  error: z.string().optional(),
  branch: z.string().optional(),
  session: z.string().optional(),
  checkout: z.unknown().optional(),
  pruned: z.array(z.string()).optional(),
  worktree: z.string().optional(),
  directory: z.string().optional(),
  ports: portsSchema.optional(),
  from: from.optional(),
  delegate: z.unknown().optional(),
  subagent_tool_call: z.string().optional(),
  step: z.enum(['text', 'tool_started', 'tool_finished']).optional(),
});
export type HostEvent = z.output<typeof eventSchema>;

// The fields of the line read by hand: a long transcript is read line by line, and the schema's generic walk costs
// several times the JSON parse itself. Nested records (rarer) go through their part of the schema.
type Check = (v: unknown) => boolean;
const isText: Check = (v) => typeof v === 'string';
const isFlag: Check = (v) => typeof v === 'boolean';
const isInt: Check = (v) => Number.isInteger(v);
const oneOf =
  (...words: string[]): Check =>
  (v) =>
    typeof v === 'string' && words.includes(v);
const plain: Record<string, Check> = {
  text: isText,
  message_id: isText,
  delivery: oneOf('now', 'queue'),
  fast: isFlag,
  tool_call: isText,
  tool: isText,
  input: isText,
  output: isText,
  output_cut: isFlag,
  is_error: isFlag,
  request_id: isText,
  reason: isText,
  exit_code: isInt,
  agent_session: isText,
  agent_turn: (v) => typeof v === 'string' || typeof v === 'number',
  agent_version: isText,
  method: isText,
  state: oneOf(...hostStates),
  working_since: isText,
  attempt: isInt,
  error: isText,
  branch: isText,
  session: isText,
  worktree: isText,
  directory: isText,
  subagent_tool_call: isText,
  step: oneOf('text', 'tool_started', 'tool_finished'),
};
const free = new Set(['checkout', 'delegate']);
const nested = eventSchema.shape;

// The event a line's value holds, or the first problem. `inPlace`: the value is the caller's own (a line it just
// parsed) and becomes the event, its unknown fields removed, instead of being copied: a replay then makes one
// object per line, not two.
export function readEvent(value: unknown, inPlace = false): { ok: true; event: HostEvent } | { ok: false; problem: string } {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ok: false, problem: 'not an object' };
  const given = value as Record<string, unknown>;
  const out: Record<string, unknown> = inPlace ? given : { sequence: 0 };
  for (const key in given) {
    const v = given[key];
    if (key === 'sequence') {
      if (!(Number.isInteger(v) && (v as number) >= 0)) return { ok: false, problem: 'sequence: not a whole number of at least 0' };
      out.sequence = v;
    } else if (key === 'time' || key === 'kind') {
      if (typeof v !== 'string') return { ok: false, problem: `${key}: not a text` };
      out[key] = v;
    } else if (Object.hasOwn(plain, key)) {
      if (v === undefined) continue;
      if (!plain[key]!(v)) return { ok: false, problem: `${key}: not of its type` };
      out[key] = v;
    } else if (free.has(key)) out[key] = v;
    else if (Object.hasOwn(nested, key)) {
      if (v === undefined) continue;
      const read = (nested as Record<string, z.ZodTypeAny>)[key]!.safeParse(v);
      if (!read.success) return { ok: false, problem: `${key}: ${read.error.issues[0]?.message ?? 'unreadable'}` };
      out[key] = read.data;
    } else if (inPlace) delete given[key];
  }
  if (inPlace && !('sequence' in given)) given.sequence = 0;
  if (typeof out.time !== 'string') return { ok: false, problem: 'time: missing' };
  if (typeof out.kind !== 'string') return { ok: false, problem: 'kind: missing' };
  return { ok: true, event: out as HostEvent };
}

const errorLine = z.object({ error: z.object({ code: z.string(), message: z.string() }) });

export type ReadLine =
  | { kind: 'event'; event: HostEvent }
  | { kind: 'error'; code: string; message: string }
  | { kind: 'unreadable'; named: string; problem: string };

// The line's name for a warning: its `kind`, or "unnamed".
export const lineName = (value: unknown): string =>
  typeof value === 'object' && value !== null && typeof (value as { kind?: unknown }).kind === 'string'
    ? (value as { kind: string }).kind
    : 'unnamed';

export function readLine(text: string): ReadLine {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { kind: 'unreadable', named: 'not JSON', problem: String(e) };
  }
  // Only a value with an `error` key is tried as an error line: a failed parse is costly, and most lines are events.
  const error = typeof value === 'object' && value !== null && 'error' in value ? errorLine.safeParse(value) : null;
  if (error?.success) return { kind: 'error', ...error.data.error };
  const read = readEvent(value, true);
  if (read.ok) return { kind: 'event', event: read.event };
  return { kind: 'unreadable', named: lineName(value), problem: read.problem };
}

// "Skipped a transcript line from the session host (kind): problem" and its follow and watch forms.
export function warnSkipped(where: 'transcript' | 'follow' | 'watch', named: string, problem: string): void {
  console.warn(`Skipped a ${where} line from the session host (${named}): ${problem}`);
}
