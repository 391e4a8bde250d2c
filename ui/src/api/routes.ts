// The service routes the interface calls, each with the query keys it may carry and the schema its answer is read
// with. Answers whose fields belong to views not built yet are read as open objects: a view that relies on a field
// narrows its route's schema here, in the one table.
import { z } from 'zod';

import { apiCall, apiUpload } from './call';
import { parseRepository, repositoryQuery, route, withQuery, type Query, type Route, type RouteArg } from './route';

export type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export type RouteDef<S extends z.ZodTypeAny = z.ZodTypeAny> = {
  readonly method: Method;
  readonly route: Route;
  readonly query: readonly string[];
  readonly answer: S;
  // Takes `host` (and for nested groups `full_name`) from a repository written as text.
  readonly repository: boolean;
  // Sent as a raw body through `api_upload`.
  readonly upload: boolean;
};

function def<S extends z.ZodTypeAny>(
  method: Method,
  path: string,
  answer: S,
  options: { query?: readonly string[]; upload?: boolean } = {},
): RouteDef<S> {
  const repository = path.includes('/repositories/{owner}/{name}/');
  return {
    method,
    route: route(path),
    query: [...(options.query ?? []), ...(repository ? ['host', 'full_name'] : [])],
    answer,
    repository,
    upload: options.upload ?? false,
  };
}

// The error body of every failed answer.
export const errorBodySchema = z.object({
  error: z.object({ code: z.string(), message: z.string(), details: z.unknown().optional() }),
});

const open = z.object({}).passthrough();
const anything = z.unknown();

export const cacheKeySchema = z.object({
  key: z
    .string()
    .regex(/^[A-Za-z0-9_-]{43}$/)
    .nullable(),
  lease_ms: z.number().int().positive().max(120_000),
  user_id: z.string().min(1),
  organization_id: z.string().min(1),
});
export type CacheKeyAnswer = z.infer<typeof cacheKeySchema>;

export const membershipSchema = z
  .object({
    organization_id: z.string().min(1),
    name: z.string(),
    slug: z.string().default(''),
    avatar: z.string().nullable().default(null),
    role: z.string().default('developer'),
    sso_required: z.boolean().default(false),
    sso_organization_id: z.string().nullable().default(null),
  })
  .passthrough();
export type Membership = z.infer<typeof membershipSchema>;

export const meSchema = z
  .object({
    user: z
      .object({ id: z.string().min(1), email: z.string().nullable().default(null), name: z.string().nullable().default(null) })
      .passthrough(),
    organization: z.object({ id: z.string().min(1), name: z.string().default('') }).passthrough().nullable(),
    memberships: z.array(membershipSchema).default([]),
    workspaces: z.array(z.object({ id: z.string().min(1) }).passthrough()).default([]),
  })
  .passthrough();
export type Me = z.infer<typeof meSchema>;

// The list as an array, or under `memberships`.
export const membershipsSchema = z.union([
  z.array(membershipSchema),
  z.object({ memberships: z.array(membershipSchema) }).transform((v) => v.memberships),
]);

export const noticeSchema = z
  .object({
    enabled: z.boolean().catch(false),
    version: z.union([z.number(), z.string()]).transform(String),
    workspace_id: z.string(),
    organization_id: z.string(),
    text: z.string().catch(''),
    links: z
      .array(z.object({ label: z.string(), url: z.string() }))
      .catch([])
      .default([]),
    contact: z.string().nullable().catch(null).default(null),
    badge_label: z.string().nullable().catch(null).default(null),
    badge_color: z.string().nullable().catch(null).default(null),
  })
  .passthrough();

export const workstationsSchema = z.object({
  members: z.array(
    z
      .object({
        user_id: z.string(),
        workstation: z.object({ id: z.string().min(1) }).passthrough().nullable().default(null),
        workstation_request: z
          .object({ error_message: z.string().nullable().default(null) })
          .passthrough()
          .nullable()
          .default(null),
      })
      .passthrough(),
  ),
});

export const workstationSchema = z
  .object({
    id: z.string().min(1),
    state: z.string(),
    ready_at: z.string().nullable().default(null),
    restarting_for_update: z.boolean().default(false),
    name: z.string().nullable().default(null),
    cpu: z.number().nullable().default(null),
    memory_gib: z.number().nullable().default(null),
    disk_gib: z.number().nullable().default(null),
    image: z.string().nullable().default(null),
  })
  .passthrough();

export type WorkstationsAnswer = z.infer<typeof workstationsSchema>;
export type WorkstationAnswer = z.infer<typeof workstationSchema>;

// The workspace's AI tools as a list, or under `tools`.
// A workspace's AI tools: each coding agent's tool with its models and how the member reaches it.
const modelList = z.array(z.string()).catch([]);
export const aiToolSchema = z
  .object({
    id: z.string(),
    default_model: z.string().nullable().catch(null),
    models: modelList,
    fast_models: modelList,
    long_context_models: modelList,
    model_descriptions: z.record(z.string()).catch({}),
    readiness: z.string().nullable().catch(null),
    organization_provider: z.unknown().optional(),
    access: z.string().nullable().catch(null),
    own_sign_in: z.boolean().catch(false),
  })
  .passthrough();
export const aiToolsSchema = z.union([
  z.array(aiToolSchema),
  z.object({ tools: z.array(aiToolSchema) }).passthrough().transform((v) => v.tools),
]);

// The workspace's agent actions: the instructions an administrator changed.
export const agentActionsSchema = z
  .object({
    revision: z.unknown().optional(),
    actions: z.array(
      z.object({ id: z.string(), instructions: z.string(), placeholders: z.array(z.string()).catch([]), is_default: z.boolean().catch(false) }).passthrough(),
    ),
  })
  .passthrough();

// A discussion's run as the service records it.
export const runSchema = z.object({ discussion_id: z.string().optional(), title: z.string().optional(), agent: z.string().optional(), project: z.string().optional() }).passthrough();
export const agentLabelSchema = z.object({ label: z.string().nullable() }).passthrough();

const syncSource = z.object({ id: z.string().min(1) }).passthrough();
export const taskSourceSchema = syncSource.extend({ provider: z.string().min(1), resource_id: z.string().min(1) });
export const pullRequestSourceSchema = syncSource.extend({ repository: z.string().min(1) });

export const taskManifestSchema = z.object({ metadata: z.unknown(), sources: z.array(taskSourceSchema) });
export const pullRequestManifestSchema = z.object({
  metadata: z.unknown(),
  sources: z.array(pullRequestSourceSchema),
});

export const syncPageSchema = z.object({
  rows: z.array(z.record(z.unknown())),
  detail: z.unknown().optional(),
  checkpoint: z.string().nullable(),
  cursor: z.string().nullable(),
  mode: z.enum(['full', 'delta']),
  truncated: z.boolean(),
});
export type SyncPage = z.infer<typeof syncPageSchema>;

// The member's activity in a workspace: sessions started and pull requests merged, per day.
export const activitySchema = z.object({
  days: z.array(
    z.object({
      date: z.string().regex(/^\d{4}-\d{2}-\d{2}$/),
      sessions: z.number().int().nonnegative(),
      pull_requests_merged: z.number().int().nonnegative().default(0),
    }),
  ),
});
// The workspace's monthly AI budget (null: no cap) and what it has spent, in US dollars.
export const aiBudgetSchema = z.object({
  monthly_budget_usd: z.number().nonnegative().nullable(),
  spent_usd: z.number().nonnegative(),
  recorded_through: z.string().nullable().default(null),
});
export const aiUsageMineSchema = z.object({
  spent_usd: z.number().nonnegative(),
  recorded_through: z.string().nullable().default(null),
});
export const issuesSchema = z.object({
  issues: z.array(
    z
      .object({
        repository: z.string().min(1),
        number: z.number().int().positive(),
        title: z.string(),
        url: z.string().url(),
        updated_at: z.union([z.number(), z.string()]),
      })
      .passthrough(),
  ),
});
// A resolved link: an issue, a task or a pull request, with the context a prompt carries for it.
export const resolvedSourcesSchema = z.object({
  sources: z.array(
    z
      .object({
        kind: z.enum(['issue', 'task', 'pull_request', 'branch']),
        url: z.string(),
        title: z.string(),
        context: z.string().nullable().default(null),
      })
      .passthrough(),
  ),
});

export const routes = {
  // Member and session
  me: def('GET', '/v1/me', meSchema),
  saveName: def('PATCH', '/v1/me', open),
  saveAvatar: def('PUT', '/v1/me/avatar', open),
  keepAvatar: def('POST', '/v1/me/avatar/keep', anything),
  memberships: def('GET', '/v1/me/memberships', membershipsSchema),
  cacheKey: def('GET', '/v1/desktop-sessions/current/cache-key', cacheKeySchema),
  pullRequestUpdateSettings: def('GET', '/v1/me/pull-request-update-settings', open),
  savePullRequestUpdateSettings: def('PUT', '/v1/me/pull-request-update-settings', open),
  // Workspace and workstation
  notice: def('GET', '/v1/workspaces/{id}/notice', noticeSchema),
  workstations: def('GET', '/v1/workspaces/{id}/workstations', workstationsSchema),
  createWorkstation: def('POST', '/v1/workspaces/{id}/workstations', open),
  workstation: def('GET', '/v1/workstations/{id}', workstationSchema),
  workstationMetrics: def('GET', '/v1/workstations/{id}/metrics', open),
  workstationUsageHistory: def('GET', '/v1/workstations/{id}/usage-history', open, { query: ['range'] }),
  startWorkstation: def('POST', '/v1/workstations/{id}/start', anything),
  stopWorkstation: def('POST', '/v1/workstations/{id}/stop', anything),
  updateWorkstationLayer: def('POST', '/v1/workstations/{id}/vm-layer-update', anything),
  repairWorkstation: def('POST', '/v1/workstations/{id}/repair', anything),
  workstationAccess: def('POST', '/v1/workstations/{id}/access', z.object({ url: z.string().url() }).passthrough()),
  activity: def('GET', '/v1/workspaces/{id}/activity', activitySchema, { query: ['member'] }),
  aiTools: def('GET', '/v1/workspaces/{id}/ai/tools', aiToolsSchema),
  aiBudget: def('GET', '/v1/workspaces/{id}/ai/budget', aiBudgetSchema),
  aiUsageMine: def('GET', '/v1/workspaces/{id}/ai/usage/mine', aiUsageMineSchema),
  agentActions: def('GET', '/v1/workspaces/{id}/agent-actions', agentActionsSchema),
  agentNaming: def('GET', '/v1/workspaces/{id}/agent-naming', z.object({ theme: z.string() }).passthrough()),
  saveAgentNaming: def('PUT', '/v1/workspaces/{id}/agent-naming', open),
  delegateRouting: def('GET', '/v1/workspaces/{id}/delegate-routing', open),
  saveDelegateRouting: def('PUT', '/v1/workspaces/{id}/delegate-routing', open),
  // Discussions
  agentLabel: def('GET', '/v1/workspaces/{id}/discussions/{discussionId}/agent-label', agentLabelSchema),
  registerRun: def('PUT', '/v1/workspaces/{id}/discussions/{discussionId}/run', runSchema),
  run: def('GET', '/v1/workspaces/{id}/discussions/{discussionId}/run', runSchema),
  linkPullRequest: def('PUT', '/v1/workspaces/{id}/discussions/{discussionId}/pull-request-link', open),
  linkTask: def('PUT', '/v1/workspaces/{id}/discussions/{discussionId}/task-link', open),
  taskLink: def('GET', '/v1/workspaces/{id}/discussions/{discussionId}/task-link', open, { query: ['providers'] }),
  linkIssue: def('PUT', '/v1/workspaces/{id}/discussions/{discussionId}/issue-link', open),
  issueLink: def('GET', '/v1/workspaces/{id}/discussions/{discussionId}/issue-link', open),
  resolveSources: def('POST', '/v1/workspaces/{id}/discussion-sources/resolve', resolvedSourcesSchema),
  // Tasks and issues
  tasks: def('GET', '/v1/workspaces/{id}/tasks', z.object({ tasks: z.array(z.record(z.unknown())) }).passthrough(), {
    query: ['providers'],
  }),
  createTask: def('POST', '/v1/workspaces/{id}/tasks', open),
  taskSync: def('POST', '/v1/workspaces/{id}/tasks/sync', taskManifestSchema, { query: ['providers'] }),
  taskSyncPage: def('GET', '/v1/workspaces/{id}/tasks/sync/page', syncPageSchema, {
    query: ['provider', 'resource_id', 'cursor', 'checkpoint'],
  }),
  task: def('GET', '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}', open),
  assignTask: def('PUT', '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}/assignee', open),
  moveTask: def('PUT', '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}/state', open),
  setTaskField: def('PUT', '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}/fields/{field}', open),
  commentOnTask: def('POST', '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}/comments', open),
  addTaskRelation: def('POST', '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}/relations', open),
  removeTaskRelation: def(
    'DELETE',
    '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}/relations/{relationId}',
    anything,
  ),
  trackerPeople: def('GET', '/v1/workspaces/{id}/tasks/{provider}/people', open),
  issues: def('GET', '/v1/workspaces/{id}/issues', issuesSchema),
  // Repositories and pull requests
  repositories: def('GET', '/v1/workspaces/{id}/repositories', open),
  repositoryOwners: def('GET', '/v1/workspaces/{id}/repository-owners', open),
  gitHostActions: def('GET', '/v1/workspaces/{id}/github-actions', open),
  pullRequests: def(
    'GET',
    '/v1/workspaces/{id}/pull-requests',
    z.object({ pull_requests: z.array(z.record(z.unknown())) }).passthrough(),
    { query: ['repository', 'number', 'author', 'reviews', 'q', 'cursor', 'state'] },
  ),
  pullRequestSync: def('POST', '/v1/workspaces/{id}/pull-requests/sync', pullRequestManifestSchema),
  pullRequestSyncPage: def('GET', '/v1/workspaces/{id}/pull-requests/sync/page', syncPageSchema, {
    query: ['repository', 'cursor', 'checkpoint'],
  }),
  pullRequestUpdates: def('GET', '/v1/workspaces/{id}/pull-request-updates', open),
  markPullRequestUpdatesSeen: def('POST', '/v1/workspaces/{id}/pull-request-updates/seen', anything),
  mutePullRequests: def('PUT', '/v1/workspaces/{id}/pull-request-mutes', anything),
  submitReview: def('POST', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/reviews', open),
  mergeability: def('GET', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/merge', open),
  merge: def('POST', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/merge', open),
  pullRequestWatch: def('GET', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/watch', open),
  savePullRequestWatch: def('PUT', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/watch', open),
  aiReviews: def('GET', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/ai-reviews', open),
  startAiReview: def('POST', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/ai-reviews', open),
  cancelAiReview: def(
    'DELETE',
    '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/ai-reviews/{reviewId}',
    anything,
  ),
  reviewers: def('GET', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/reviewers', open),
  requestReviewer: def('POST', '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/reviewers', open),
  removeReviewer: def(
    'DELETE',
    '/v1/workspaces/{id}/repositories/{owner}/{name}/pulls/{number}/reviewers/{userId}',
    anything,
  ),
  uploadReviewImage: def(
    'POST',
    '/v1/workspaces/{id}/repositories/{owner}/{name}/pull-request-images',
    z.object({ url: z.string() }).passthrough(),
    { upload: true },
  ),
  // Previews
  previews: def('GET', '/v1/workstations/{id}/previews', open),
  namePreview: def('PUT', '/v1/workstations/{id}/previews/{port}/name', open),
  attachPreview: def('PUT', '/v1/workstations/{id}/previews/{port}/discussion', open),
  publishPreview: def('PUT', '/v1/workstations/{id}/previews/{port}/publication', open),
  withdrawPreview: def('DELETE', '/v1/workstations/{id}/previews/{port}/publication', anything),
  makePreviewPublic: def('PUT', '/v1/workstations/{id}/previews/{port}/public', open),
  makePreviewPrivate: def('DELETE', '/v1/workstations/{id}/previews/{port}/public', anything),
  sharePreview: def('PUT', '/v1/workstations/{id}/previews/{port}/sharing', open),
  stopPreview: def('POST', '/v1/workstations/{id}/previews/{port}/stop', anything),
  releasePreviewLease: def('POST', '/v1/workstations/{id}/preview-leases/{leaseId}/release', anything),
  stopPreviewLease: def('POST', '/v1/workstations/{id}/preview-leases/{leaseId}/stop', anything),
} as const;

export type RouteName = keyof typeof routes;

// The path of a call. For a repository route the arguments are the workspace, the repository as written, then the
// rest; its path carries the first and last segments of the full name. A key the route doesn't take is a
// programming error, refused before the core would refuse it.
export function routePath(definition: RouteDef, args: readonly RouteArg[], query: Query = {}): string {
  for (const key of Object.keys(query))
    if (!definition.query.includes(key)) throw new Error(`${definition.route.path} takes no query key ${key}.`);
  if (!definition.repository) return withQuery(definition.route(...args), query);
  const [workspace, written, ...rest] = args;
  const repository = parseRepository(String(written ?? ''));
  if (workspace === undefined || !repository) throw new Error(`Not a repository: ${String(written)}.`);
  return withQuery(definition.route(workspace, repository.owner, repository.name, ...rest), {
    ...query,
    ...repositoryQuery(repository),
  });
}

export function callRoute<S extends z.ZodTypeAny>(
  definition: RouteDef<S>,
  args: readonly RouteArg[],
  options: { query?: Query; body?: unknown } = {},
): Promise<z.infer<S>> {
  const path = routePath(definition, args, options.query);
  return apiCall(definition.method, path, definition.answer, options.body);
}

export function uploadRoute<S extends z.ZodTypeAny>(
  definition: RouteDef<S>,
  args: readonly RouteArg[],
  bytes: Uint8Array | ArrayBuffer,
): Promise<z.infer<S>> {
  return apiUpload(routePath(definition, args), definition.answer, bytes);
}
