// What the onboarding screen's main column shows: the first case that applies.
import type { Presence } from '../session/stage';
import type { Member } from './member';

export type OnboardingCase =
  | { kind: 'checking' }
  | { kind: 'not_set_up'; admin: boolean }
  | { kind: 'no_workspace' }
  | { kind: 'not_member' }
  | { kind: 'region_off'; region: string }
  | { kind: 'presence_loading' }
  | { kind: 'presence_failed'; message: string }
  | { kind: 'waiting'; message: string | null }
  | { kind: 'present'; presence: Extract<Presence, { kind: 'present' }> }
  | { kind: 'none'; createsItself: boolean };

export function onboardingCase(input: {
  member: Member | null;
  workspaceId: string | null;
  // Whether the member is among the workspace's members; null until the list is known.
  isWorkspaceMember: boolean | null;
  presence: Presence;
}): OnboardingCase {
  const { member, workspaceId, isWorkspaceMember, presence } = input;
  if (!member) return { kind: 'checking' };
  const organization = member.organization;
  if (!organization?.infrastructure) return { kind: 'not_set_up', admin: member.role === 'admin' };
  if (workspaceId === null) return { kind: 'no_workspace' };
  if (isWorkspaceMember === false) return { kind: 'not_member' };
  const developer = member.role === 'developer';
  if (
    developer &&
    organization.infrastructure === 'quarn_cloud' &&
    member.region !== null &&
    !organization.active_regions.includes(member.region) &&
    (presence.kind === 'none' || presence.kind === 'waiting')
  )
    return { kind: 'region_off', region: member.region };
  switch (presence.kind) {
    case 'loading':
      return { kind: 'presence_loading' };
    case 'failed':
      return { kind: 'presence_failed', message: presence.message };
    case 'waiting':
      return { kind: 'waiting', message: presence.errorMessage };
    case 'present':
      return { kind: 'present', presence };
    case 'none':
      return { kind: 'none', createsItself: developer };
  }
}

// The steps of a workstation being made, and which of them it is at (-1 when it is past them).
export const provisioningSteps = ['QUEUED', 'PROVISIONING', 'BOOTSTRAPPING'] as const;

export function provisioningStep(state: string): number {
  return provisioningSteps.indexOf(state as (typeof provisioningSteps)[number]);
}
