// The agent's memories on a workstation: one cached query per workstation, the changes (each followed by a fresh
// list), and the scopes a new memory can take.
import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { z } from 'zod';

import { hasCode } from '../../core/failures';
import { remoteCall } from '../../core/remote';
import { noticeTexts as t } from './notice-texts';
import { refreshReport } from './report';

const memorySchema = z.object({
  id: z.string().min(1),
  scope: z.enum(['member', 'project']),
  project: z.string().optional(),
  text: z.string(),
  author: z.enum(['agent', 'member']),
  discussion: z.string().optional(),
  created_at: z.number(),
  last_used_at: z.number(),
});
export type Memory = z.output<typeof memorySchema>;
const listSchema = z.array(memorySchema);

export const memoriesQuery = (workstationId: string | null) =>
  queryOptions({
    queryKey: ['memories', workstationId],
    enabled: workstationId !== null,
    retry: false,
    queryFn: async () => {
      const read = listSchema.safeParse(await remoteCall('memory_list', { workstationId: workstationId! }));
      if (!read.success)
        throw new Error("The workstation listed its memories in a shape this version of the app doesn't understand. Update the app.");
      return read.data;
    },
  });

export type Scope = { scope: 'member' } | { scope: 'project'; project: string };
export const scopeKey = (s: Scope): string => (s.scope === 'member' ? 'member' : `project:${s.project}`);
export const scopeLabel = (s: Scope): string => (s.scope === 'member' ? t.member : s.project);

// The member group first, then one group per project in sorted order; most recently used first within each.
export function memoryGroups(memories: readonly Memory[]): { scope: Scope; memories: Memory[] }[] {
  const byUse = [...memories].sort((a, b) => b.last_used_at - a.last_used_at);
  const member = byUse.filter((m) => m.scope === 'member');
  const projects = [...new Set(byUse.filter((m) => m.scope === 'project').map((m) => m.project ?? ''))].sort();
  return [
    ...(member.length > 0 ? [{ scope: { scope: 'member' } as Scope, memories: member }] : []),
    ...projects.map((project) => ({
      scope: { scope: 'project', project } as Scope,
      memories: byUse.filter((m) => m.scope === 'project' && (m.project ?? '') === project),
    })),
  ];
}

// "Member", then every project known from the workstation, the composer and the existing project memories, sorted.
export function scopeChoices(
  workstationProjects: readonly string[],
  composerProject: string | null,
  memories: readonly Memory[],
): Scope[] {
  const projects = new Set(workstationProjects);
  if (composerProject) projects.add(composerProject);
  for (const m of memories) if (m.scope === 'project' && m.project) projects.add(m.project);
  return [{ scope: 'member' }, ...[...projects].sort().map((project) => ({ scope: 'project', project }) as Scope)];
}

export const defaultScope = (composerProject: string | null): Scope =>
  composerProject ? { scope: 'project', project: composerProject } : { scope: 'member' };

export type Change =
  | { kind: 'add'; scope: Scope; text: string }
  | { kind: 'edit'; memoryId: string; text: string }
  | { kind: 'remove'; memoryId: string };

// Runs a change; the list is asked for again afterwards whatever happened, and an outdated agent refreshes the report.
export async function changeMemory(client: QueryClient, workstationId: string, change: Change): Promise<void> {
  try {
    if (change.kind === 'add')
      await remoteCall('memory_add', {
        add: {
          workstationId,
          text: change.text,
          ...(change.scope.scope === 'project' ? { scope: 'project', project: change.scope.project } : { scope: 'member' }),
        },
      });
    else if (change.kind === 'edit')
      await remoteCall('memory_edit', { workstationId, memoryId: change.memoryId, text: change.text });
    else await remoteCall('memory_remove', { workstationId, memoryId: change.memoryId });
  } catch (failure: unknown) {
    if (hasCode(failure, 'host_outdated')) void refreshReport(workstationId);
    throw failure;
  } finally {
    void client.invalidateQueries({ queryKey: memoriesQuery(workstationId).queryKey });
  }
}
