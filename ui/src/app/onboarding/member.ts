// What the gate, onboarding and setup read of the member's "/v1/me" beyond what the boot reads: each field read
// on its own, so a field of another shape falls back to its default rather than hiding the whole answer.
import { z } from 'zod';

import type { Me } from '../../api/routes';

const workspaceSchema = z
  .object({
    id: z.string().min(1),
    name: z.string().catch(''),
    slug: z.string().catch(''),
    document_hold: z
      .object({ status: z.string().catch('') })
      .passthrough()
      .nullable()
      .catch(null)
      .default(null),
  })
  .passthrough();
export type Workspace = z.infer<typeof workspaceSchema>;

const memberSchema = z.object({
  role: z.enum(['admin', 'developer', 'billing']).catch('developer'),
  user: z
    .object({
      name: z.string().nullable().catch(null).default(null),
      avatar: z.string().nullable().catch(null).default(null),
      avatar_is_chosen: z.boolean().catch(false).default(false),
    })
    .passthrough(),
  organization: z
    .object({
      id: z.string(),
      name: z.string().catch(''),
      slug: z.string().catch(''),
      infrastructure: z.string().nullable().catch(null).default(null),
      region: z.string().nullable().catch(null).default(null),
      active_regions: z.array(z.string()).catch([]).default([]),
    })
    .passthrough()
    .nullable()
    .catch(null),
  workspaces: z.array(workspaceSchema).catch([]).default([]),
});
export type Member = z.infer<typeof memberSchema> & {
  firstName: string | null;
  // The member's workstation region: the membership's, else the organization's.
  region: string | null;
  membershipsCount: number;
};

export function readMember(me: Me): Member {
  const read = memberSchema.parse(me);
  const membership = me.memberships.find((m) => m.organization_id === me.organization?.id) as
    | (Record<string, unknown> | undefined);
  const ownRegion = typeof membership?.workstation_region === 'string' ? membership.workstation_region : null;
  const first = (read.user.name ?? '').trim().split(/\s+/)[0] ?? '';
  return {
    ...read,
    firstName: first === '' ? null : first,
    region: ownRegion ?? read.organization?.region ?? null,
    membershipsCount: me.memberships.length,
  };
}
