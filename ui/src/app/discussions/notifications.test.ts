import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { installStorage, type MemoryStorage } from '../../test/fake-storage';
import { levelsStore, readLevels, retireLegacySwitch, setUnseen, startNotifications, unseenStore } from './notifications';
import type { Discussion, Status } from './records';
import { record } from './records.test';
import { updateStateOf, updateStore } from './restart';
import { resetDiscussions, setChats, setStatus } from './store';
import { watchHooks } from './watch';

let storage: MemoryStorage;
let stop: () => void = () => {};
const flush = () => new Promise((r) => setTimeout(r, 0));
const running = [{ id: 'a1', state: 'running' as const }];

beforeEach(() => {
  fakeCore.reset();
  storage = installStorage();
  resetDiscussions();
  unseenStore.set({ sources: {} });
  updateStore.set({ byWorkstation: {} });
  levelsStore.set(readLevels());
});
afterEach(() => stop());

async function watching(chats: Discussion[], focused: boolean): Promise<void> {
  setChats(chats);
  stop = startNotifications();
  await flush();
  fakeCore.emit('window:focus-changed', focused);
}

describe('raising a notification', () => {
  const working = (over: Partial<Discussion> = {}) =>
    record({ id: 'd1', title: 'Fix\tthe login', status: 'working', workstationId: 'w1', ...over });
  it.each<[string, Partial<Discussion>, Status, boolean, string | null, { attention: string; isSilent: boolean } | null]>([
    ['a finish in the background', {}, 'unread', false, null, { attention: 'finished', isSilent: false }],
    ['a finish shown on screen counts as finished too', {}, 'done', false, null, { attention: 'finished', isSilent: false }],
    ['needs you in the background', {}, 'needs_you', false, null, { attention: 'needs_you', isSilent: false }],
    ['a focused window raises nothing', {}, 'needs_you', true, null, null],
    ['a finish while background agents run raises nothing', { live: { allowed: [], loaded: true, host: { queue: [], backgroundAgents: running } } }, 'unread', false, null, null],
    ['a failure while background agents run still raises', { live: { allowed: [], loaded: true, host: { queue: [], backgroundAgents: running } } }, 'failed', false, null, { attention: 'failed', isSilent: false }],
    ['banner is silent', {}, 'unread', false, '{"finished":"banner","needs_you":"sound","failed":"sound"}', { attention: 'finished', isSilent: true }],
    ['off sends nothing', {}, 'unread', false, '{"finished":"off","needs_you":"sound","failed":"sound"}', null],
    ['from needs you to done is no finish', { status: 'needs_you' }, 'done', false, null, null],
  ])('%s', async (_name, over, to, focused, stored, sent) => {
    if (stored) storage.setItem('quarn:notification-levels', stored);
    levelsStore.set(readLevels());
    await watching([working(over)], focused);
    setStatus('d1', to);
    expect(fakeCore.commands('notify_discussion').map((c) => c.args)).toEqual(
      sent ? [{ title: 'Fix the login', discussionId: 'd1', workstationId: 'w1', ...sent }] : [],
    );
  });

  it('shows a failure to notify', async () => {
    fakeCore.answer = (command) => (command === 'notify_discussion' ? Promise.reject('no daemon') : Promise.resolve(null));
    await watching([working()], false);
    setStatus('d1', 'failed');
    await flush();
    const { toasts } = await import('../session/toasts');
    expect(toasts.get().items.map((t) => [t.title, t.body])).toContainEqual(["Couldn't show a notification", 'no daemon']);
  });
});

describe('levels', () => {
  it.each([
    ['nothing stored is sound', null, null, 'sound'],
    ['the older switch off is off', '0', null, 'off'],
    ['the older switch on is sound', '1', null, 'sound'],
    ['stored levels win over the older switch', '0', '{"finished":"banner","needs_you":"banner","failed":"banner"}', 'banner'],
  ])('%s', (_name, legacy, stored, level) => {
    if (legacy !== null) storage.setItem('quarn:notifications', legacy);
    if (stored !== null) storage.setItem('quarn:notification-levels', stored);
    retireLegacySwitch();
    expect(storage.getItem('quarn:notifications')).toBeNull();
    // Read again after the older key is gone: its "0" is kept.
    expect(readLevels()).toEqual({ finished: level, needs_you: level, failed: level });
  });
});

describe('the badge', () => {
  const badges = () => fakeCore.commands('window.set_badge_count').map((c) => (c.args as { count: number }).count);

  it('counts unread, needs-you and failed discussions with the other sources, written only on a change', async () => {
    await watching(
      [record({ id: 'd1', status: 'unread' }), record({ id: 'd2', status: 'done' }), record({ id: 'd3', status: 'working' })],
      true,
    );
    setStatus('d3', 'needs_you');
    setStatus('d2', 'done');
    setUnseen('pull-requests', 2, 1);
    setUnseen('pull-requests', 2, 2);
    setStatus('d1', 'done');
    setStatus('d3', 'working');
    setUnseen('pull-requests', 0, 3);
    expect(badges()).toEqual([1, 2, 4, 3, 2, 0]);
  });
});

describe('workstation notices', () => {
  it('an update waiting sets the staged flag and raises a notice unless needs-you is off', async () => {
    await watching([], false);
    watchHooks.updateWaiting('w1', 2);
    expect(updateStateOf('w1').staged).toBe(true);
    levelsStore.set({ needs_you: 'off' });
    watchHooks.updateWaiting('w2', 0);
    expect(updateStateOf('w2').staged).toBe(true);
    expect(fakeCore.commands('notify_workstation').map((c) => c.args)).toEqual([
      { notice: { kind: 'update_waiting', working: 2 } },
    ]);
  });
});

describe('a notification click', () => {
  it('opens the chat in the workspace whose member workstation it is, else says the workspace is not loaded', async () => {
    const { appStore } = await import('../session/stores');
    const { tabs } = await import('../shell/state');
    const { toasts } = await import('../session/toasts');
    appStore.set({
      phase: 'signed_in',
      workspaceId: 'wsp_a',
      me: { workspaces: [{ id: 'wsp_a', workstation_id: 'w_a' }, { id: 'wsp_b', workstation_id: 'w_b' }] } as never,
    });
    await watching([], true);
    fakeCore.emit('notification-opened', { workstation_id: 'w_b', discussion_id: 'd9' });
    expect(tabs.currentRoute()).toEqual({ kind: 'chat', workspaceId: 'wsp_b', chatId: 'd9' });
    fakeCore.emit('notification-opened', { workstation_id: 'w_gone', discussion_id: 'd1' });
    expect(toasts.get().items.map((t) => t.title)).toContain("That session's workspace isn't loaded");
  });
});
