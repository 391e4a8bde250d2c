import { describe, expect, it } from 'vitest';

import { bootStage, workstationPresence, type Presence } from './stage';
import { nextSwitching, nextSso, type Sso, type Switching } from './stores';

const idle: Switching = { kind: 'idle', ticket: 3, organizationId: null, generation: 2 };
const switching: Switching = { kind: 'switching', ticket: 4, organizationId: 'org-a', generation: 2 };
const ready: Switching = { ...switching, kind: 'ready' };
const selected: Sso = { kind: 'selected' };
const ssoRequired: Sso = { kind: 'sso_required', organizationId: 'org-a', workosOrganizationId: 'org_W' };
const present = (state: string, ready_at: string | null = null, id = 'ws-1'): Presence => ({
  kind: 'present',
  workstation: { id, state, ready_at },
});

describe('the boot stage', () => {
  const cases: [string, Parameters<typeof bootStage>[0], string][] = [
    ['before the session is known', { phase: 'booting', switching: idle, sso: selected, presence: { kind: 'none' }, finishedSetups: [] }, 'booting'],
    ['signed out', { phase: 'signed_out', switching: idle, sso: selected, presence: present('RUNNING'), finishedSetups: [] }, 'signed_out'],
    ['without an organization', { phase: 'web_setup', switching: ready, sso: selected, presence: { kind: 'none' }, finishedSetups: [] }, 'web_setup'],
    ['in the chooser', { phase: 'choose_organization', switching: idle, sso: selected, presence: { kind: 'none' }, finishedSetups: [] }, 'choose_organization'],
    ['a switch under way hides a ready workstation', { phase: 'signed_in', switching, sso: selected, presence: present('RUNNING'), finishedSetups: ['ws-1'] }, 'booting'],
    ['a switch under way outranks single sign-on', { phase: 'signed_in', switching, sso: ssoRequired, presence: present('RUNNING'), finishedSetups: [] }, 'booting'],
    ['single sign-on needed', { phase: 'signed_in', switching: ready, sso: ssoRequired, presence: present('RUNNING'), finishedSetups: ['ws-1'] }, 'sso_required'],
    ['single sign-on only matters when signed in', { phase: 'signed_out', switching: ready, sso: ssoRequired, presence: { kind: 'none' }, finishedSetups: [] }, 'signed_out'],
    ['presence loading', { phase: 'signed_in', switching: ready, sso: selected, presence: { kind: 'loading' }, finishedSetups: [] }, 'booting'],
    ['no workstation', { phase: 'signed_in', switching: ready, sso: selected, presence: { kind: 'none' }, finishedSetups: [] }, 'onboarding'],
    ['a workstation requested', { phase: 'signed_in', switching: ready, sso: selected, presence: { kind: 'waiting', errorMessage: null }, finishedSetups: [] }, 'onboarding'],
    ['presence failed', { phase: 'signed_in', switching: ready, sso: selected, presence: { kind: 'failed', message: 'x' }, finishedSetups: [] }, 'onboarding'],
    ['still provisioning', { phase: 'signed_in', switching: ready, sso: selected, presence: present('PROVISIONING'), finishedSetups: ['ws-1'] }, 'onboarding'],
    ['bootstrapping without ready_at', { phase: 'signed_in', switching: ready, sso: selected, presence: present('BOOTSTRAPPING'), finishedSetups: [] }, 'onboarding'],
    ['bootstrapping with ready_at counts as present', { phase: 'signed_in', switching: ready, sso: selected, presence: present('BOOTSTRAPPING', '2026-01-01T00:00:00Z'), finishedSetups: [] }, 'setup'],
    ['present, setup not finished here', { phase: 'signed_in', switching: idle, sso: selected, presence: present('RUNNING'), finishedSetups: ['ws-2'] }, 'setup'],
    ['present and set up', { phase: 'signed_in', switching: idle, sso: selected, presence: present('STOPPED'), finishedSetups: ['ws-1'] }, 'ready'],
    ['a failed switch leaves the stage to presence', { phase: 'signed_in', switching: { ...switching, kind: 'failed', message: 'm' }, sso: selected, presence: present('RUNNING'), finishedSetups: ['ws-1'] }, 'ready'],
  ];
  it.each(cases)('%s', (_name, input, stage) => expect(bootStage(input)).toBe(stage));
});

describe('workstation presence', () => {
  const ok = <T>(data: T) => ({ status: 'success' as const, data });
  const cases: [string, Parameters<typeof workstationPresence>, Presence['kind']][] = [
    ['no workspace', [null, { status: 'pending' }, null], 'none'],
    ['list loading', ['w', { status: 'pending' }, null], 'loading'],
    ['list failed', ['w', { status: 'error', message: 'no' }, null], 'failed'],
    ['no entry for the member', ['w', ok(null), null], 'none'],
    ['a request', ['w', ok({ workstation: null, workstation_request: { error_message: 'full' } }), null], 'waiting'],
    ['detail loading', ['w', ok({ workstation: { id: 'a' }, workstation_request: null }), { status: 'pending' }], 'loading'],
    ['detail failed', ['w', ok({ workstation: { id: 'a' }, workstation_request: null }), { status: 'error' }], 'failed'],
    ['deleted', ['w', ok({ workstation: { id: 'a' }, workstation_request: null }), ok({ id: 'a', state: 'DELETED' })], 'none'],
    ['present', ['w', ok({ workstation: { id: 'a' }, workstation_request: null }), ok({ id: 'a', state: 'RUNNING' })], 'present'],
  ];
  it.each(cases)('%s', (_name, args, kind) => expect(workstationPresence(...args).kind).toBe(kind));
});

describe('switch and single sign-on transitions', () => {
  it('applies targeted, completed and failed only to the current ticket', () => {
    const begun = nextSwitching(idle, { type: 'begun', organizationId: 'org-a' });
    expect(begun).toEqual({ kind: 'switching', ticket: 4, organizationId: 'org-a', generation: 2 });
    const stale = nextSwitching(begun, { type: 'completed', ticket: 3 });
    expect(stale).toBe(begun);
    const targeted = nextSwitching(begun, { type: 'targeted', ticket: 4, organizationId: 'org-b', generation: 7 });
    expect(nextSwitching(targeted, { type: 'completed', ticket: 4 })).toMatchObject({ kind: 'ready', organizationId: 'org-b', generation: 7 });
    expect(nextSwitching(targeted, { type: 'failed', ticket: 4, message: 'm' })).toMatchObject({ kind: 'failed', message: 'm' });
    const ready = nextSwitching(targeted, { type: 'completed', ticket: 4 });
    expect(nextSwitching(ready, { type: 'failed', ticket: 4, message: 'late' })).toBe(ready);
    expect(nextSwitching(ready, { type: 'reset' })).toMatchObject({ kind: 'idle', ticket: 5 });
  });

  it('asks for single sign-on only for the selected organization, once', () => {
    const required = { type: 'required' as const, organizationId: 'org-a', workosOrganizationId: 'org_W', selectedOrganizationId: 'org-a' };
    expect(nextSso(selected, { ...required, selectedOrganizationId: 'org-b' })).toBe(selected);
    const asked = nextSso(selected, required);
    expect(asked).toEqual(ssoRequired);
    const signingIn = nextSso(asked, { type: 'started' });
    expect(nextSso(signingIn, required)).toBe(signingIn);
    expect(nextSso(signingIn, { type: 'cancelled' }).kind).toBe('sso_required');
    const failed = nextSso(signingIn, { type: 'failed', message: 'no' });
    expect(failed).toMatchObject({ kind: 'failed', message: 'no' });
    expect(nextSso(failed, { type: 'started' }).kind).toBe('signing_in');
    expect(nextSso(selected, { type: 'started' })).toBe(selected);
    expect(nextSso(failed, { type: 'chosen' })).toEqual(selected);
  });
});
