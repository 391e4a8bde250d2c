// The presence of the member's workstation in the current workspace, from the workspace's workstations list and
// the workstation's detail. Both are asked again every 3 s only while something is changing (a pending request, a
// workstation starting, stopping or updating); at rest nothing polls, and the window's focus refreshes them.
import { useQuery } from '@tanstack/react-query';
import { z } from 'zod';

import { callRoute, routes } from '../../api/routes';
import { failureMessage } from '../../core/failures';
import { changingStates, workstationPresence, type Presence, type QueryView } from './stage';

const workstationsSchema = z.object({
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

const detailSchema = z
  .object({
    id: z.string().min(1),
    state: z.string(),
    ready_at: z.string().nullable().default(null),
    restarting_for_update: z.boolean().default(false),
  })
  .passthrough();

export const changingRefreshMs = 3_000;

function view<T>(q: { status: 'pending' | 'error' | 'success'; data?: T; error: unknown }): QueryView<T> {
  return { status: q.status, data: q.data, message: q.status === 'error' ? failureMessage(q.error) : undefined };
}

// The workspace's members with their workstations and requests; shared by every reader of the same workspace.
export function useWorkspaceWorkstations(workspaceId: string | null) {
  return useQuery({
    queryKey: ['workstations', workspaceId],
    enabled: workspaceId !== null,
    queryFn: () => callRoute(routes.workstations, [workspaceId!]).then((a) => workstationsSchema.parse(a)),
    refetchInterval: (q) =>
      q.state.data?.members.some((m) => m.workstation === null && m.workstation_request !== null)
        ? changingRefreshMs
        : false,
  });
}

// Whether the member is among the workspace's members; null until the list is known.
export function useIsWorkspaceMember(workspaceId: string | null, userId: string | null): boolean | null {
  const list = useWorkspaceWorkstations(workspaceId);
  return list.data ? list.data.members.some((m) => m.user_id === userId) : null;
}

export function usePresence(workspaceId: string | null, userId: string | null): Presence {
  const list = useWorkspaceWorkstations(workspaceId);
  const own = list.data?.members.find((m) => m.user_id === userId) ?? null;
  const workstationId = own?.workstation?.id ?? null;
  const detail = useQuery({
    queryKey: ['workstation', workstationId],
    enabled: workstationId !== null,
    queryFn: () => callRoute(routes.workstation, [workstationId!]).then((a) => detailSchema.parse(a)),
    refetchInterval: (q) =>
      q.state.data && (q.state.data.restarting_for_update || changingStates.has(q.state.data.state))
        ? changingRefreshMs
        : false,
  });
  return workstationPresence(
    workspaceId,
    workspaceId === null ? { status: 'success', data: null } : view({ ...list, data: own ?? undefined }),
    workstationId === null ? null : view(detail),
  );
}
