// The two synchronised collections: a workspace's tasks (one source per tracker and resource) and its pull
// requests (one source per repository).
import { z } from 'zod';

import { callRoute, routes } from '../../api/routes';
import type { CollectionDefinition, CollectionState } from './engine';

export const taskRowSchema = z
  .object({
    task_id: z.string().min(1),
    provider: z.string(),
    resource_id: z.string(),
    updated_at: z.string(),
    state: z.object({ id: z.string(), name: z.string(), group: z.string() }).passthrough(),
  })
  .passthrough();
export type TaskRow = z.infer<typeof taskRowSchema>;

export const pullRequestRowSchema = z
  .object({
    number: z.number().int().positive(),
    updated_at: z.string(),
    state: z.string(),
    checks: z.string().nullable().optional(),
  })
  .passthrough();
export type PullRequestRow = z.infer<typeof pullRequestRowSchema>;

export const finishedKeptMs = 14 * 24 * 60 * 60 * 1000;

const parseWith =
  <T>(schema: z.ZodType<T>) =>
  (value: unknown): T | null => {
    const read = schema.safeParse(value);
    return read.success ? read.data : null;
  };

// A finished task stays in the list for two weeks after its last change.
export function taskRetained(row: TaskRow, now: number): boolean {
  if (row.state.group !== 'completed' && row.state.group !== 'canceled') return true;
  const at = Date.parse(row.updated_at);
  return Number.isFinite(at) && now - at <= finishedKeptMs;
}

export function tasksDefinition(providers: () => string[]): CollectionDefinition<TaskRow, { id: string; provider: string; resource_id: string }> {
  const query = () => ({ providers: providers().join(',') });
  return {
    name: 'tasks',
    legacy: async (workspace) =>
      (await callRoute(routes.tasks, [workspace], { query: query() })).tasks.flatMap((t) => {
        const row = parseWith(taskRowSchema)(t);
        return row ? [row] : [];
      }),
    manifest: (workspace) => callRoute(routes.taskSync, [workspace], { query: query() }),
    page: (workspace, source, checkpoint, cursor) =>
      callRoute(routes.taskSyncPage, [workspace], {
        query: { provider: source.provider, resource_id: source.resource_id, cursor, checkpoint: cursor ? null : checkpoint },
      }),
    rowId: (row) => row.task_id,
    updatedAt: (row) => row.updated_at,
    isRetained: taskRetained,
    parse: parseWith(taskRowSchema),
  };
}

export function pullRequestsRefreshMs(state: CollectionState<PullRequestRow>): number {
  const rows = state.legacy ?? Object.values(state.sources).flatMap((s) => s.rows);
  return rows.some((r) => r.state === 'open' && r.checks === 'pending') ? 15_000 : 60_000;
}

export function pullRequestsDefinition(): CollectionDefinition<PullRequestRow, { id: string; repository: string }> {
  const list = async (workspace: string, state: string) =>
    (await callRoute(routes.pullRequests, [workspace], { query: { state } })).pull_requests.flatMap((p) => {
      const row = parseWith(pullRequestRowSchema)(p);
      return row ? [row] : [];
    });
  return {
    name: 'pull-requests',
    legacy: async (workspace) => {
      const [open, closed] = await Promise.all([list(workspace, 'open'), list(workspace, 'closed')]);
      const merged = new Map([...closed, ...open].map((r) => [r.number, r]));
      return [...merged.values()];
    },
    manifest: (workspace) => callRoute(routes.pullRequestSync, [workspace]),
    page: (workspace, source, checkpoint, cursor) =>
      callRoute(routes.pullRequestSyncPage, [workspace], {
        query: { repository: source.repository, cursor, checkpoint: cursor ? null : checkpoint },
      }),
    rowId: (row) => String(row.number),
    updatedAt: (row) => row.updated_at,
    refreshIntervalMs: pullRequestsRefreshMs,
    parse: parseWith(pullRequestRowSchema),
  };
}
