// The boot stage of a window, derived from the session phase, the organization switch and the workstation's
// presence: it decides which screen the window shows.
import type { Phase, Sso, Switching } from './stores';

export type BootStage =
  | 'booting'
  | 'signed_out'
  | 'web_setup'
  | 'choose_organization'
  | 'sso_required'
  | 'onboarding'
  | 'setup'
  | 'ready';

export type WorkstationDetail = { id: string; state: string; ready_at?: string | null; restarting_for_update?: boolean };

export type Presence =
  | { kind: 'none' }
  | { kind: 'waiting'; errorMessage: string | null }
  | { kind: 'loading' }
  | { kind: 'failed'; message: string }
  | { kind: 'present'; workstation: WorkstationDetail };

const provisioning = new Set(['QUEUED', 'PROVISIONING', 'BOOTSTRAPPING']);
// While the workstation is in one of these states its detail is asked for every 3 s.
export const changingStates = new Set([
  'QUEUED',
  'PROVISIONING',
  'BOOTSTRAPPING',
  'UPDATING',
  'RESIZING',
  'STOPPING',
  'STARTING',
  'DELETING',
]);

export function bootStage(input: {
  phase: Phase;
  switching: Switching;
  sso: Sso;
  presence: Presence;
  finishedSetups: readonly string[];
}): BootStage {
  const { phase, switching, sso, presence } = input;
  if (phase === 'signed_in' && switching.kind === 'switching') return 'booting';
  if (phase === 'signed_in' && sso.kind !== 'selected') return 'sso_required';
  if (phase !== 'signed_in') return phase;
  switch (presence.kind) {
    case 'loading':
      return 'booting';
    case 'none':
    case 'waiting':
    case 'failed':
      return 'onboarding';
    case 'present': {
      const w = presence.workstation;
      if (provisioning.has(w.state) && (w.ready_at ?? null) === null) return 'onboarding';
      return input.finishedSetups.includes(w.id) ? 'ready' : 'setup';
    }
  }
}

// The member's own entry of the workspace's workstations list, and its workstation's detail.
export type OwnEntry = {
  workstation: { id: string } | null;
  workstation_request: { error_message?: string | null } | null;
};

export type QueryView<T> = { status: 'pending' | 'error' | 'success'; data?: T; error?: unknown; message?: string };

export function workstationPresence(
  workspaceId: string | null,
  list: QueryView<OwnEntry | null>,
  detail: QueryView<WorkstationDetail> | null,
): Presence {
  if (workspaceId === null) return { kind: 'none' };
  if (list.status === 'pending') return { kind: 'loading' };
  if (list.status === 'error') return { kind: 'failed', message: list.message ?? '' };
  const own = list.data ?? null;
  if (!own?.workstation) {
    const request = own?.workstation_request ?? null;
    return request ? { kind: 'waiting', errorMessage: request.error_message ?? null } : { kind: 'none' };
  }
  if (!detail || detail.status === 'pending') return { kind: 'loading' };
  if (detail.status === 'error') return { kind: 'failed', message: detail.message ?? '' };
  const w = detail.data!;
  return w.state === 'DELETED' ? { kind: 'none' } : { kind: 'present', workstation: w };
}
