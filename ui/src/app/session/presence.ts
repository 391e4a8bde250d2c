// The presence of the member's workstation in the current workspace, from the workspace's workstations list and
// the workstation's detail. Both are asked again every 3 s while something is changing (a pending request, a
// workstation starting, stopping or updating), else every 20 s; the window's focus refreshes them too.
import { useQuery } from '@tanstack/react-query';
import { queries } from '../../api/queries';
import type { WorkstationAnswer, WorkstationsAnswer } from '../../api/routes';
import { failureMessage } from '../../core/failures';
import { changingStates, workstationPresence, type Presence, type QueryView } from './stage';

export const changingRefreshMs = 3_000;
export const restingRefreshMs = 20_000;


// The list is asked again every 3 s while a member waits for a workstation, else every 20 s.
export function workstationsRefreshMs(data: WorkstationsAnswer | undefined): number {
  return data?.members.some((m) => m.workstation === null && m.workstation_request !== null)
    ? changingRefreshMs
    : restingRefreshMs;
}

// The detail is asked again every 3 s while the workstation is changing, else every 20 s.
export function detailRefreshMs(data: Pick<WorkstationAnswer, 'state' | 'restarting_for_update'> | undefined): number {
  return data && (data.restarting_for_update || changingStates.has(data.state)) ? changingRefreshMs : restingRefreshMs;
}

function view<T>(q: { status: 'pending' | 'error' | 'success'; data?: T; error: unknown }): QueryView<T> {
  return { status: q.status, data: q.data, message: q.status === 'error' ? failureMessage(q.error) : undefined };
}

// The workspace's members with their workstations and requests; shared by every reader of the same workspace.
export function useWorkspaceWorkstations(workspaceId: string | null) {
  return useQuery({
    ...queries.workstations(workspaceId),
    refetchInterval: (q) => workstationsRefreshMs(q.state.data),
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
    ...queries.workstation(workstationId),
    refetchInterval: (q) => detailRefreshMs(q.state.data),
  });
  return workstationPresence(
    workspaceId,
    workspaceId === null ? { status: 'success', data: null } : view({ ...list, data: own ?? undefined }),
    workstationId === null ? null : view(detail),
  );
}
