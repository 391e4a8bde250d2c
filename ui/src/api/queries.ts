// The query options of every route a screen reads: its key and how it is asked, made here only, so two screens
// reading one route share one cache entry and an invalidation reaches both. A screen adds its own cadence
// (refetchInterval, staleTime) to these.
import { queryOptions } from '@tanstack/react-query';

import { callRoute, routes } from './routes';

export const queries = {
  memberships: () => queryOptions({ queryKey: ['memberships'], queryFn: () => callRoute(routes.memberships, []) }),
  notice: (workspaceId: string | null) =>
    queryOptions({
      queryKey: ['workspace-notice', workspaceId],
      enabled: workspaceId !== null,
      queryFn: () => callRoute(routes.notice, [workspaceId!]),
    }),
  aiTools: (workspaceId: string | null) =>
    queryOptions({
      queryKey: ['ai-tools', workspaceId],
      enabled: workspaceId !== null,
      queryFn: () => callRoute(routes.aiTools, [workspaceId!]),
    }),
  // The workspace's members with their workstations and requests.
  workstations: (workspaceId: string | null) =>
    queryOptions({
      queryKey: ['workstations', workspaceId],
      enabled: workspaceId !== null,
      queryFn: () => callRoute(routes.workstations, [workspaceId!]),
    }),
  workstation: (workstationId: string | null) =>
    queryOptions({
      queryKey: ['workstation', workstationId],
      enabled: workstationId !== null,
      queryFn: () => callRoute(routes.workstation, [workstationId!]),
    }),
};
