import { describe, expect, it } from 'vitest';

import { changingRefreshMs, detailRefreshMs, restingRefreshMs, workstationsRefreshMs } from './presence';

const member = (workstation: { id: string } | null, request: { error_message: string | null } | null) => ({
  user_id: 'u1',
  workstation,
  workstation_request: request,
});

describe('presence refresh', () => {
  it.each([
    ['not known yet', undefined, restingRefreshMs],
    ['no members', { members: [] }, restingRefreshMs],
    ['every member has a workstation', { members: [member({ id: 'w1' }, null)] }, restingRefreshMs],
    ['a member waits for one', { members: [member({ id: 'w1' }, null), member(null, { error_message: null })] }, changingRefreshMs],
    ['a request beside a workstation is no wait', { members: [member({ id: 'w1' }, { error_message: null })] }, restingRefreshMs],
  ])('the workstation list: %s', (_, data, ms) => {
    expect(workstationsRefreshMs(data)).toBe(ms);
  });

  it.each([
    ['not known yet', undefined, restingRefreshMs],
    ['ready', { id: 'w1', state: 'READY', ready_at: null, restarting_for_update: false }, restingRefreshMs],
    ['stopped', { id: 'w1', state: 'STOPPED', ready_at: null, restarting_for_update: false }, restingRefreshMs],
    ['starting', { id: 'w1', state: 'STARTING', ready_at: null, restarting_for_update: false }, changingRefreshMs],
    ['ready but restarting for an update', { id: 'w1', state: 'READY', ready_at: null, restarting_for_update: true }, changingRefreshMs],
  ])('the workstation detail: %s', (_, data, ms) => {
    expect(detailRefreshMs(data)).toBe(ms);
  });
});
