import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { record } from './records.test';
import { reportStore } from './report';
import { requestRestart, restartAsk, restartQuestion, restartStops, setStaged, updateStateOf } from './restart';
import { resetDiscussions, setChats } from './store';

describe('what a restart stops', () => {
  it.each([
    ['nothing', 0, 0, null],
    ['one chat', 1, 0, '1 running chat stops.'],
    ['one terminal', 0, 1, '1 terminal stops.'],
    ['a chat and a terminal', 1, 1, '1 running chat and 1 terminal stop.'],
    ['two chats and a terminal', 2, 1, '2 running chats and 1 terminal stop.'],
    ['three terminals', 0, 3, '3 terminals stop.'],
  ])('%s', (_name, runningChats, terminals, text) => expect(restartQuestion({ runningChats, terminals })).toBe(text));

  it('counts open discussions and those with background agents on that workstation, and terminals only with an environment update', () => {
    setChats([
      record({ id: 'a', status: 'working', workstationId: 'w1' }),
      record({ id: 'b', status: 'done', workstationId: 'w1', live: { allowed: [], loaded: true, host: { queue: [], backgroundAgents: [{ id: 'x', state: 'running' }] } } }),
      record({ id: 'c', status: 'done', workstationId: 'w1' }),
      record({ id: 'd', status: 'needs_you', workstationId: 'w2' }),
    ]);
    reportStore.set({ reports: {} });
    expect(restartStops('w1')).toEqual({ runningChats: 2, terminals: 0 });
  });
});

describe('restarting', () => {
  beforeEach(() => {
    fakeCore.reset();
    resetDiscussions();
    restartAsk.set({ workstationId: null, question: '' });
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('answered no_update_waiting clears the staged flag, still shows the failure, and asks for the report again', async () => {
    const { toasts } = await import('../session/toasts');
    fakeCore.answer = (command) =>
      command === 'host_update_now'
        ? Promise.reject({ code: 'no_update_waiting', message: 'No update is waiting on this workstation.' })
        : Promise.resolve(null);
    setStaged('w1', true);
    requestRestart('w1');
    expect(updateStateOf('w1').restarting).toBe(true);
    await flush();
    await flush();
    expect(updateStateOf('w1')).toEqual({ staged: false, restarting: false });
    expect(toasts.get().items.map((t) => [t.title, t.body])).toContainEqual([
      "Couldn't restart the session host",
      'No update is waiting on this workstation.',
    ]);
    expect(fakeCore.commands('workstation_agent_version')).toHaveLength(1);
  });

  it('a running chat asks first instead of restarting', async () => {
    fakeCore.answer = (command) => (command === 'host_update_now' ? Promise.reject({ code: 'connection', message: 'Offline.' }) : Promise.resolve(null));
    setStaged('w1', true);
    setChats([record({ id: 'a', status: 'working', workstationId: 'w1' })]);
    requestRestart('w1');
    expect(restartAsk.get()).toEqual({ workstationId: 'w1', question: '1 running chat stops.' });
    expect(fakeCore.commands('host_update_now')).toHaveLength(0);
  });
});
