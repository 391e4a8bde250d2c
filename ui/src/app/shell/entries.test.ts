import { describe, expect, it } from 'vitest';

import { detailRefreshMs, operationActive, workspaceStatus, type EntryInput } from './entries';
import { moveHighlight, switcherList } from './switcher';

const member = { status: 'success' as const, isMember: true, workstationId: 'ws', requested: false };
const detail = (state: string, more: Partial<NonNullable<EntryInput['detail']>> = {}) => ({
  status: 'success' as const,
  state,
  readyAt: '2026-01-01T00:00:00Z',
  ...more,
});

describe('the workspace status', () => {
  it.each<[string, EntryInput, string]>([
    ['list loading', { list: { ...member, status: 'pending' }, detail: null, startPending: false }, 'loading'],
    ['list failed', { list: { ...member, status: 'error' }, detail: null, startPending: false }, 'unavailable'],
    ['not a member', { list: { ...member, isMember: false }, detail: null, startPending: false }, 'not_a_member'],
    ['no workstation', { list: { ...member, workstationId: null }, detail: null, startPending: false }, 'absent'],
    ['requested', { list: { ...member, workstationId: null, requested: true }, detail: null, startPending: false }, 'requested'],
    ['detail failed', { list: member, detail: { status: 'error' }, startPending: false }, 'unavailable'],
    ['missing', { list: member, detail: detail('READY', { failure: 'missing' }), startPending: false }, 'missing'],
    ['creating', { list: member, detail: detail('PROVISIONING', { readyAt: null }), startPending: false }, 'creating'],
    ['provisioning again', { list: member, detail: detail('PROVISIONING'), startPending: false }, 'starting'],
    ['updating runs', { list: member, detail: detail('UPDATING'), startPending: false }, 'running'],
    ['deleting stops', { list: member, detail: detail('DELETING'), startPending: false }, 'stopping'],
    ['a stop under way', { list: member, detail: detail('READY', { desiredState: 'STOPPED', operationActive: true }), startPending: false }, 'stopping'],
    ['a start under way', { list: member, detail: detail('STOPPED', { desiredState: 'RUNNING', operationActive: true }), startPending: false }, 'starting'],
    ['a desired state without an operation', { list: member, detail: detail('STOPPED', { desiredState: 'RUNNING' }), startPending: false }, 'stopped'],
    ["this window's start", { list: member, detail: detail('FAILED'), startPending: true }, 'starting'],
    ['failed', { list: member, detail: detail('FAILED'), startPending: false }, 'failed'],
  ])('%s', (_name, input, status) => {
    expect(workspaceStatus(input)).toBe(status);
  });

  it('counts an operation active while the desired state is not reached', () => {
    expect(operationActive({ state: 'READY', desired_state: 'STOPPED' })).toBe(true);
    expect(operationActive({ state: 'STOPPED', desired_state: 'STOPPED' })).toBe(false);
    expect(operationActive({ state: 'READY', desired_state: 'RUNNING' })).toBe(false);
  });
});

describe('refresh cadences', () => {
  const base = { current: true, state: 'READY', operationActive: false, requestPending: false, connected: true };
  it.each<[string, Parameters<typeof detailRefreshMs>[0], number]>([
    ['here at rest', base, 20_000],
    ['here while changing', { ...base, state: 'STOPPING' }, 3_000],
    ['here with a request', { ...base, requestPending: true }, 3_000],
    ['here running but not connected', { ...base, connected: false }, 3_000],
    ['elsewhere at rest', { ...base, current: false }, 300_000],
    ['elsewhere busy', { ...base, current: false, operationActive: true }, 15_000],
  ])('%s', (_name, input, ms) => expect(detailRefreshMs(input)).toBe(ms));
});

describe('the workspace switcher', () => {
  const ws = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `w${i}`, name: `Team ${i}`, slug: `team-${i}` }));

  it('lists the current, then the recent, then the others, five at most, without a search', () => {
    const list = switcherList({ workspaces: ws(8), currentId: 'w6', recent: ['w3', 'w6', 'w9'], search: '' });
    expect(list.rows.map((r) => r.id)).toEqual(['w6', 'w3', 'w0', 'w1', 'w2']);
    expect(list.heading).toBe('Recent');
    expect(switcherList({ workspaces: ws(3), currentId: null, recent: [], search: '' }).heading).toBe('Workspaces');
  });

  it('finds every workspace whose name and slug hold the search', () => {
    const list = switcherList({ workspaces: ws(12), currentId: 'w0', recent: [], search: '  TEAM-1 ' });
    expect(list.rows.map((r) => r.id)).toEqual(['w1', 'w10', 'w11']);
    expect(list.heading).toBe('Results');
    expect(switcherList({ workspaces: ws(2), currentId: null, recent: [], search: 'x' }).empty).toBe('No workspaces');
    expect(switcherList({ workspaces: [], currentId: null, recent: [], search: '' }).empty).toBe('Ask an admin to add you.');
  });

  it('moves the highlight without wrapping', () => {
    expect(moveHighlight(2, 'ArrowDown', 3)).toBe(2);
    expect(moveHighlight(0, 'ArrowUp', 3)).toBe(0);
    expect(moveHighlight(0, 'ArrowDown', 3)).toBe(1);
  });
});
