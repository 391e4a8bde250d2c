// The workspace entries of the member, from the service's queries: each workspace's members list and its
// workstation's detail, asked again at the cadences of entries.ts (the current workspace often, the others rarely).
import { useQueries } from '@tanstack/react-query';

import { queries } from '../../api/queries';
import { useStore } from '../../base/store';
import { appStore } from '../session/stores';
import {
  detailRefreshMs,
  listRefreshMs,
  operationActive,
  workspaceStatus,
  type WorkspaceStatus,
} from './entries';
import { powerRequests, startPending } from './state';

export type WorkspaceEntry = {
  workspace: { id: string; name: string; slug: string };
  status: WorkspaceStatus;
  workstation: {
    id: string;
    name: string | null;
    state: string;
    allowed_actions: string[];
    restartingForUpdate: boolean;
    // The service installs an update before it stops the workstation.
    updatesBeforeStop: boolean;
    statusMessage: string | null;
  } | null;
  workstationRegion: string | null;
};

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

export function useWorkspaces(): { id: string; name: string; slug: string }[] {
  const me = useStore(appStore, (s) => s.me);
  return (me?.workspaces ?? []).map((w) => ({ id: w.id, name: text(w.name, w.id), slug: text(w.slug) }));
}

export function useWorkspaceEntries(): WorkspaceEntry[] {
  const workspaces = useWorkspaces();
  const me = useStore(appStore, (s) => s.me);
  const current = useStore(appStore, (s) => s.workspaceId);
  useStore(powerRequests, (s) => s);
  const userId = me?.user.id ?? null;
  const regions = me?.organization?.active_regions;
  const manyRegions = Array.isArray(regions) && regions.length > 1;
  const lists = useQueries({
    queries: workspaces.map((w) => ({
      ...queries.workstations(w.id),
      refetchInterval: listRefreshMs(w.id === current),
    })),
  });
  const own = lists.map((l) => l.data?.members.find((m) => m.user_id === userId) ?? null);
  const details = useQueries({
    queries: workspaces.map((w, i) => {
      const id = own[i]?.workstation?.id ?? null;
      return {
        ...queries.workstation(id),
        refetchInterval: (q: { state: { data?: { state: string; desired_state?: unknown } } }) =>
          detailRefreshMs({
            current: w.id === current,
            state: q.state.data?.state,
            operationActive: q.state.data ? operationActive(q.state.data) : false,
            requestPending: startPending(id) || powerRequests.get().stops[id ?? ''] !== undefined,
            connected: true,
          }),
      };
    }),
  });
  return workspaces.map((workspace, i) => {
    const list = lists[i]!;
    const entry = own[i];
    const workstationId = entry?.workstation?.id ?? null;
    const detail = details[i]!;
    const data = detail.data;
    const status = workspaceStatus({
      list: {
        status: list.status,
        isMember: entry !== null,
        workstationId,
        requested: entry?.workstation_request != null,
      },
      detail:
        workstationId === null
          ? null
          : {
              status: detail.status,
              state: data?.state,
              desiredState: text(data?.desired_state) || null,
              readyAt: data?.ready_at ?? null,
              failure: data ? text(data.failure) || null : null,
              operationActive: data ? operationActive(data) : false,
            },
      startPending: startPending(workstationId),
    });
    const allowed = Array.isArray(data?.allowed_actions) ? data.allowed_actions.filter((a) => typeof a === 'string') : [];
    return {
      workspace,
      status,
      workstation: data
        ? {
            id: data.id,
            name: data.name,
            state: data.state,
            allowed_actions: allowed,
            restartingForUpdate: data.restarting_for_update,
            updatesBeforeStop: data.stopping_for_update === true,
            statusMessage: text(data.status_message) || null,
          }
        : null,
      workstationRegion: manyRegions && data ? text(data.region) || null : null,
    };
  });
}
