// What a discussion's usage popover shows: the context's share, the account's usage windows of its agent, the
// usage the service recorded for its run, and the trigger's figure and tooltip.
import { z } from 'zod';

import { ApiError } from '../../api/api-error';
import { callRoute, routes } from '../../api/routes';
import { discussionTexts as t } from './texts';
import { resetText, windowLabel, windowNow, type UsageWindow } from './watch';

export const runPollMs = 15_000;

export type ContextShare = { usedTokens: number; windowTokens: number; percent: number };
export function contextShare(usage: { usedTokens: number; windowTokens: number } | undefined): ContextShare | null {
  if (!usage || usage.windowTokens <= 0) return null;
  return { ...usage, percent: (usage.usedTokens / usage.windowTokens) * 100 };
}

export type WindowRow = { label: string; used: number; resets: string | null };
export function windowRows(windows: readonly UsageWindow[] | undefined, now: number): WindowRow[] {
  return (windows ?? []).map((w) => {
    const n = windowNow(w, now);
    return { label: windowLabel(w), used: n.used, resets: n.resetsAt === null ? null : resetText(n.resetsAt, now) };
  });
}

// The trigger shows the larger share; its tooltip names the most-used window and the context, the larger first.
export function triggerOf(context: ContextShare | null, windows: readonly WindowRow[]): { percent: number | null; tooltip: string } {
  const top = windows.reduce<WindowRow | null>((best, w) => (best === null || w.used > best.used ? w : best), null);
  const parts: { share: number; text: string }[] = [];
  if (top) parts.push({ share: top.used, text: t.used(top.label, Math.round(top.used), top.resets) });
  if (context) parts.push({ share: context.percent, text: t.contextUsed(context.percent.toFixed(1)) });
  if (parts.length === 0) return { percent: null, tooltip: t.accountUsage };
  parts.sort((a, b) => b.share - a.share);
  return { percent: Math.round(parts[0]!.share), tooltip: parts.map((p) => p.text).join(' · ') };
}

// The usage the service recorded for the discussion's run: token counts per entry, summed.
const entrySchema = z
  .object({
    input_tokens: z.number().optional(),
    output_tokens: z.number().optional(),
    cache_read_tokens: z.number().optional(),
    cache_write_tokens: z.number().optional(),
    reasoning_tokens: z.number().optional(),
  })
  .passthrough();
const recordedSchema = z.object({ usage: z.array(entrySchema).default([]) }).passthrough();

export type Recorded =
  | { kind: 'not_recorded' }
  | { kind: 'none_yet' }
  | { kind: 'recorded'; entries: number; inputTokens: number; outputTokens: number };

export function readRecorded(answer: unknown): Recorded {
  const read = recordedSchema.safeParse(answer);
  if (!read.success) throw new Error(t.couldNotLoadUsage);
  const usage = read.data.usage;
  if (usage.length === 0) return { kind: 'none_yet' };
  const sum = (pick: (e: z.output<typeof entrySchema>) => number | undefined) => usage.reduce((n, e) => n + (pick(e) ?? 0), 0);
  return {
    kind: 'recorded',
    entries: usage.length,
    inputTokens: sum((e) => e.input_tokens) + sum((e) => e.cache_read_tokens) + sum((e) => e.cache_write_tokens),
    outputTokens: sum((e) => e.output_tokens) + sum((e) => e.reasoning_tokens),
  };
}

// A 404 is a discussion the service keeps no run for, not a failure.
export async function fetchRecorded(workspaceId: string, discussionId: string): Promise<Recorded> {
  try {
    return readRecorded(await callRoute(routes.run, [workspaceId, discussionId]));
  } catch (failure: unknown) {
    if (failure instanceof ApiError && failure.status === 404) return { kind: 'not_recorded' };
    throw failure;
  }
}

export const recordedKey = (workspaceId: string, discussionId: string) => ['discussion-run', workspaceId, discussionId] as const;
