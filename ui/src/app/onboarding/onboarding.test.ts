import { describe, expect, it } from 'vitest';

import { meSchema } from '../../api/routes';
import type { Presence } from '../session/stage';
import { dashboardPage, type DashboardPage } from './dashboard';
import { gateFor, needsNotice, noticeSchema, noticeView, type NoticeView } from './gate';
import { readMember } from './member';
import { onboardingCase } from './onboarding';

const workspace = (id: string, extra: object = {}) => ({ id, name: `W ${id}`, slug: id, ...extra });

function member(over: { role?: string; organization?: object | null; workspaces?: object[]; region?: string | null } = {}) {
  const organization =
    over.organization === null
      ? null
      : { id: 'org-a', name: 'Acme', slug: 'acme', infrastructure: 'quarn_cloud', region: 'eu', active_regions: ['eu'], ...over.organization };
  return readMember(
    meSchema.parse({
      role: over.role ?? 'developer',
      user: { id: 'u1', email: 'ada@example.com', name: 'Ada Lovelace' },
      organization,
      memberships: [
        { organization_id: 'org-a', name: 'Acme', ...(over.region !== undefined ? { workstation_region: over.region } : {}) },
      ],
      workspaces: over.workspaces ?? [workspace('w1'), workspace('w2')],
    }),
  );
}

const notice = (extra: object = {}): NoticeView => ({
  status: 'success',
  notice: noticeSchema.parse({ enabled: true, version: 3, workspace_id: 'w1', organization_id: 'org-a', text: 'Authorised use only.', ...extra }),
});

describe('the workspace gate', () => {
  it.each([
    ['before "/v1/me"', null, 'w1', notice(), null, 'start'],
    ['no workspace and none to choose', member({ workspaces: [] }), null, notice(), null, 'pass'],
    ['the chosen workspace is gone', member(), 'w9', notice(), null, 'gone'],
    ['a hold awaiting signature', member({ workspaces: [workspace('w1', { document_hold: { status: 'awaiting_signature' } })] }), 'w1', notice(), null, 'hold'],
    ['while the notice loads', member(), 'w1', { status: 'pending' } as NoticeView, null, 'start'],
    ['a notice that cannot be read', member(), 'w1', { status: 'error' } as NoticeView, null, 'pass'],
    ["another workspace's notice", member(), 'w1', notice({ workspace_id: 'w2' }), null, 'pass'],
    ["another organization's notice", member(), 'w1', notice({ organization_id: 'org-b' }), null, 'pass'],
    ['a disabled notice', member(), 'w1', notice({ enabled: false }), null, 'pass'],
    ['a notice not yet accepted', member(), 'w1', notice(), null, 'notice'],
    ['a notice accepted in an older version', member(), 'w1', notice(), '2', 'notice'],
    ['a notice accepted in this version', member(), 'w1', notice(), '3', 'banner'],
  ])('%s', (_name, m, workspaceId, n, accepted, kind) =>
    expect(gateFor({ member: m, workspaceId, notice: n, accepted }).kind).toBe(kind),
  );

  // A refetch must not take the window back to the start screen: what was read before for the workspace holds
  // while it is asked again.
  it.each([
    ['the first load', 'pending', null, 'pending'],
    ['a failed first load', 'error', null, 'error'],
    ['the refetch of a failed notice', 'pending', { status: 'error' }, 'error'],
    ['the refetch of a read notice', 'pending', notice(), 'success'],
    ['a new answer after a failure', 'success', { status: 'error' }, 'success'],
  ] as const)('reads %s', (_name, status, last, expected) => {
    const read = noticeSchema.parse({ enabled: true, version: 3, workspace_id: 'w1', organization_id: 'org-a', text: 'Authorised use only.' });
    expect(noticeView({ status, data: status === 'success' ? read : undefined }, last as NoticeView | null).status).toBe(expected);
  });

  it('says which workspace a hold is on and offers the others; it never reads that notice', () => {
    const m = member({ workspaces: [workspace('w1', { document_hold: { status: 'awaiting_signature' } }), workspace('w2')] });
    expect(gateFor({ member: m, workspaceId: 'w1', notice: { status: 'pending' }, accepted: null })).toMatchObject({
      kind: 'hold',
      awaitingSignature: true,
      workspace: { name: 'W w1' },
      others: [{ id: 'w2' }],
    });
    expect(needsNotice(m, 'w1')).toBeNull();
    expect(needsNotice(m, 'w2')?.id).toBe('w2');
  });
});

describe('the onboarding cases', () => {
  const none: Presence = { kind: 'none' };
  const present: Presence = { kind: 'present', workstation: { id: 'ws1', state: 'PROVISIONING' } };
  it.each([
    ['before "/v1/me"', null, 'w1', true, none, { kind: 'checking' }],
    ['no infrastructure, an admin', member({ role: 'admin', organization: { infrastructure: null } }), 'w1', true, none, { kind: 'not_set_up', admin: true }],
    ['no infrastructure, a developer', member({ organization: { infrastructure: null } }), 'w1', true, none, { kind: 'not_set_up', admin: false }],
    ['no workspace', member(), null, null, none, { kind: 'no_workspace' }],
    ['not a member of the workspace', member(), 'w1', false, none, { kind: 'not_member' }],
    ["the membership's region is off", member({ region: 'us' }), 'w1', true, none, { kind: 'region_off', region: 'us' }],
    ["the organization's region is off", member({ organization: { active_regions: ['us'] } }), 'w1', true, { kind: 'waiting', errorMessage: null }, { kind: 'region_off', region: 'eu' }],
    ['a region that is off does not hide a present workstation', member({ region: 'us' }), 'w1', true, present, { kind: 'present' }],
    ['a region that is off, for an admin', member({ role: 'admin', region: 'us' }), 'w1', true, none, { kind: 'none', createsItself: false }],
    ['a region that is off, on own infrastructure', member({ region: 'us', organization: { infrastructure: 'own_cloud' } }), 'w1', true, none, { kind: 'none', createsItself: true }],
    ['presence loading', member(), 'w1', null, { kind: 'loading' }, { kind: 'presence_loading' }],
    ['presence failed', member(), 'w1', true, { kind: 'failed', message: 'Down.' }, { kind: 'presence_failed', message: 'Down.' }],
    ['a request waiting', member(), 'w1', true, { kind: 'waiting', errorMessage: null }, { kind: 'waiting', message: null }],
    ['present', member(), 'w1', true, present, { kind: 'present' }],
    ['none, a developer: made by itself', member(), 'w1', true, none, { kind: 'none', createsItself: true }],
    ['none, billing: a button', member({ role: 'billing' }), 'w1', true, none, { kind: 'none', createsItself: false }],
  ] as const)('%s', (_name, m, workspaceId, isWorkspaceMember, presence, expected) =>
    expect(onboardingCase({ member: m, workspaceId, isWorkspaceMember, presence })).toMatchObject(expected),
  );

  it('reads the first name for the welcome line', () => expect(member().firstName).toBe('Ada'));
});

describe('dashboard pages', () => {
  it.each([
    ['acme', 'org', 'https://dash.test/o/acme/org'],
    ['acme-2-labs', 'changelog', 'https://dash.test/o/acme-2-labs/changelog'],
    ['acme', { workspace: 'core team', page: 'members' as const }, 'https://dash.test/o/acme/w/core%20team/members'],
    ['acme', { workspace: 'w1', page: 'legal-documents' as const }, 'https://dash.test/o/acme/w/w1/legal-documents'],
  ] as [string, DashboardPage, string][])('%s %j', (slug, page, url) =>
    expect(dashboardPage('https://dash.test/', slug, page)).toBe(url),
  );

  it.each(['', 'Acme', 'acme-', '-acme', 'a--b', 'acme/../evil', 'acme.com', 'a b'])('refuses the slug %j', (slug) =>
    expect(() => dashboardPage('https://dash.test', slug, 'org')).toThrow('Not an organization slug'),
  );
});
