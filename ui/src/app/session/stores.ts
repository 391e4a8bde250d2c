// The application store (the session phase and sign-in) and the organization store (switches serialised by
// tickets, and single sign-on), one of each per window.
import { createStore } from '../../base/store';
import type { Me } from '../../api/routes';
import { idleConnection, type ConnectionRecord } from '../connection/record';

export type Phase = 'booting' | 'signed_out' | 'web_setup' | 'choose_organization' | 'signed_in';
export type PendingSignIn = { id: string; user_code: string; verification_url: string };

export const defaultDashboardUrl = 'https://app.quarnos.dev';

export type AppState = {
  phase: Phase;
  authMethod: string | null;
  dashboardUrl: string;
  error: string | null;
  signingIn: boolean;
  pendingSignIn: PendingSignIn | null;
  signInOrganizationId: string | null;
  // The workstation connection this window follows (app/connection).
  connection: ConnectionRecord;
  // The last "/v1/me" shown as opened.
  me: Me | null;
  workspaceId: string | null;
  recentWorkspaces: string[];
};

export const initialApp: AppState = {
  phase: 'booting',
  authMethod: null,
  dashboardUrl: defaultDashboardUrl,
  error: null,
  signingIn: false,
  pendingSignIn: null,
  signInOrganizationId: null,
  connection: idleConnection,
  me: null,
  workspaceId: null,
  recentWorkspaces: [],
};

export const appStore = createStore<AppState>(initialApp);

export type Switching =
  | { kind: 'idle' | 'switching' | 'ready'; ticket: number; organizationId: string | null; generation: number }
  | { kind: 'failed'; ticket: number; organizationId: string | null; generation: number; message: string };

export type Sso =
  | { kind: 'selected' }
  | { kind: 'sso_required' | 'signing_in'; organizationId: string; workosOrganizationId: string }
  | { kind: 'failed'; organizationId: string; workosOrganizationId: string; message: string };

export type OrganizationState = {
  selectedOrganizationId: string | null;
  switching: Switching;
  openingName: string | null;
  sso: Sso;
};

export const initialOrganization: OrganizationState = {
  selectedOrganizationId: null,
  switching: { kind: 'idle', ticket: 0, organizationId: null, generation: 0 },
  openingName: null,
  sso: { kind: 'selected' },
};

export const organizationStore = createStore<OrganizationState>(initialOrganization);

// Transitions of `switching`: only "begun" and "reset" move the ticket; the others apply to the current ticket only.
export type SwitchEvent =
  | { type: 'begun'; organizationId: string | null }
  | { type: 'targeted'; ticket: number; organizationId: string | null; generation: number }
  | { type: 'completed'; ticket: number }
  | { type: 'failed'; ticket: number; message: string }
  | { type: 'reset' };

export function nextSwitching(s: Switching, e: SwitchEvent): Switching {
  switch (e.type) {
    case 'begun':
      return { kind: 'switching', ticket: s.ticket + 1, organizationId: e.organizationId, generation: s.generation };
    case 'reset':
      return { kind: 'idle', ticket: s.ticket + 1, organizationId: null, generation: s.generation };
    default:
      if (s.kind !== 'switching' || s.ticket !== e.ticket) return s;
      if (e.type === 'targeted') return { ...s, organizationId: e.organizationId, generation: e.generation };
      if (e.type === 'completed') return { kind: 'ready', ticket: s.ticket, organizationId: s.organizationId, generation: s.generation };
      return { kind: 'failed', ticket: s.ticket, organizationId: s.organizationId, generation: s.generation, message: e.message };
  }
}

export type SsoEvent =
  | { type: 'required'; organizationId: string; workosOrganizationId: string; selectedOrganizationId: string | null }
  | { type: 'started' }
  | { type: 'cancelled' }
  | { type: 'failed'; message: string }
  | { type: 'chosen' };

export function nextSso(s: Sso, e: SsoEvent): Sso {
  switch (e.type) {
    case 'required':
      if (e.organizationId !== e.selectedOrganizationId) return s;
      if (s.kind !== 'selected' && s.organizationId === e.organizationId) return s;
      return { kind: 'sso_required', organizationId: e.organizationId, workosOrganizationId: e.workosOrganizationId };
    case 'started':
      return s.kind === 'sso_required' || s.kind === 'failed'
        ? { kind: 'signing_in', organizationId: s.organizationId, workosOrganizationId: s.workosOrganizationId }
        : s;
    case 'cancelled':
      return s.kind === 'signing_in' ? { ...s, kind: 'sso_required' } : s;
    case 'failed':
      return s.kind === 'signing_in' ? { ...s, kind: 'failed', message: e.message } : s;
    case 'chosen':
      return { kind: 'selected' };
  }
}

export function switchEvent(e: SwitchEvent): void {
  organizationStore.set((s) => ({ switching: nextSwitching(s.switching, e) }));
}

export function ssoEvent(e: SsoEvent): void {
  organizationStore.set((s) => ({ sso: nextSso(s.sso, e) }));
}

export function isCurrentTicket(ticket: number): boolean {
  return organizationStore.get().switching.ticket === ticket;
}

export function resetOrganizationStore(): void {
  organizationStore.set((s) => ({
    switching: nextSwitching(s.switching, { type: 'reset' }),
    selectedOrganizationId: null,
    openingName: null,
    sso: { kind: 'selected' },
  }));
}
