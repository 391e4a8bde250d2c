// What this computer remembers of the member between runs: the saved organization, the remembered
// organizations of the last user, finished setups and the chosen workspaces.
import { z } from 'zod';

import { createStore } from '../../base/store';
import type { Membership } from '../../api/routes';
import {
  readJson,
  readText,
  recentWorkspacesKey,
  removeKey,
  storageKeys,
  workspaceKey,
  writeJson,
  writeText,
} from '../../state/storage-keys';

export type SavedOrganization = { id: string; name: string | null };

const nameSchema = z.object({ id: z.string(), name: z.string() });

export function savedOrganization(): SavedOrganization | null {
  const id = readText(storageKeys.organization);
  if (!id) return null;
  const named = nameSchema.safeParse(readJson(storageKeys.organizationName));
  return { id, name: named.success && named.data.id === id ? named.data.name : null };
}

export function saveOrganization(organization: { id: string; name: string } | null): void {
  if (!organization) {
    removeKey(storageKeys.organization);
    removeKey(storageKeys.organizationName);
    return;
  }
  writeText(storageKeys.organization, organization.id);
  writeJson(storageKeys.organizationName, { id: organization.id, name: organization.name });
}

const rememberedSchema = z.object({
  organization_id: z.string().min(1),
  slug: z.string(),
  name: z.string(),
  avatar: z.string().startsWith('data:image/').nullable().catch(null),
  role: z.enum(['admin', 'developer', 'billing']),
  sso_required: z.boolean(),
  sso_organization_id: z.string().nullable(),
});
export type RememberedOrganization = z.infer<typeof rememberedSchema>;

// Only the last user's list is read; entries of another shape are skipped.
export function rememberedOrganizations(): RememberedOrganization[] {
  const stored = readJson(storageKeys.rememberedOrganizations);
  if (typeof stored !== 'object' || stored === null) return [];
  const { userId, organizations } = stored as { userId?: unknown; organizations?: unknown };
  if (userId !== readText(storageKeys.lastUser) || !Array.isArray(organizations)) return [];
  return organizations.flatMap((o) => {
    const read = rememberedSchema.safeParse(o);
    return read.success ? [read.data] : [];
  });
}

export function rememberMember(userId: string, memberships: readonly Membership[]): void {
  const organizations = memberships.flatMap((m) => {
    const read = rememberedSchema.safeParse(m);
    return read.success ? [read.data] : [];
  });
  writeJson(storageKeys.rememberedOrganizations, { userId, organizations });
  writeText(storageKeys.lastUser, userId);
}

export function forgetMember(): void {
  for (const key of [
    storageKeys.organization,
    storageKeys.organizationName,
    storageKeys.rememberedOrganizations,
    storageKeys.lastUser,
  ])
    removeKey(key);
}

// Bumped when a setup finishes, so that the boot stage is derived again.
export const finishedSetupsChanged = createStore({ count: 0 });

export function markSetupDone(workstationId: string): void {
  const done = finishedSetups();
  if (!done.includes(workstationId)) writeJson(storageKeys.setupDone, [...done, workstationId]);
  finishedSetupsChanged.set((s) => ({ count: s.count + 1 }));
}

export function finishedSetups(): string[] {
  const stored = z.array(z.string()).safeParse(readJson(storageKeys.setupDone));
  return stored.success ? stored.data : [];
}

export function savedWorkspace(organizationId: string): string | null {
  return readText(workspaceKey(organizationId));
}

export function recentWorkspaces(organizationId: string): string[] {
  const stored = z.array(z.string()).safeParse(readJson(recentWorkspacesKey(organizationId)));
  return stored.success ? stored.data.slice(0, 20) : [];
}

export function saveWorkspace(organizationId: string, workspaceId: string): string[] {
  writeText(workspaceKey(organizationId), workspaceId);
  const recent = [workspaceId, ...recentWorkspaces(organizationId).filter((w) => w !== workspaceId)].slice(0, 20);
  writeJson(recentWorkspacesKey(organizationId), recent);
  return recent;
}
