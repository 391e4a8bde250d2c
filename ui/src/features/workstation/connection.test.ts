import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { afterEvent, attach, connectionStore, followConnection, resetConnection, type ConnectionRecord } from './connection';

const record = (state: ConnectionRecord['state'], error: string | null = null): ConnectionRecord => ({
  workstationId: 'w1',
  state,
  error,
});

describe('afterEvent', () => {
  it.each([
    ['waiting', record('connected'), { state: 'waiting', error: 'Lost.' }, record('reconnecting', 'Lost.')],
    ['failed', record('reconnecting', 'Lost.'), { state: 'failed', error: 'No route.' }, record('failed', 'No route.')],
    ['connected', record('reconnecting', 'Lost.'), { state: 'connected' }, record('connected')],
    ['connecting keeps a reconnect', record('reconnecting', 'Lost.'), { state: 'connecting' }, record('reconnecting', 'Lost.')],
    ['idle changes nothing', record('connected'), { state: 'idle' }, record('connected')],
    ['another workstation', record('connected'), { state: 'failed', workstation_id: 'w2' }, record('connected')],
  ] as const)('%s', (_name, before, event, after) => {
    expect(afterEvent(before, { workstation_id: 'w1', ...event })).toEqual(after);
  });
});

describe('attach', () => {
  let answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  beforeEach(() => {
    fakeCore.reset();
    resetConnection();
    fakeCore.answer = (command) =>
      command === 'workstation_agent_version'
        ? new Promise((resolve, reject) => (answer = { resolve, reject }))
        : Promise.resolve(null);
  });

  it('is connected once the agent answers', async () => {
    const attached = attach('w1');
    expect(connectionStore.get()).toEqual(record('connecting'));
    answer.resolve({ version: '2.9.0' });
    await attached;
    expect(connectionStore.get()).toEqual(record('connected'));
  });

  it("keeps the core's reconnect over the attach's failure", async () => {
    await followConnection();
    const attached = attach('w1');
    fakeCore.emit('connection:state', { workstation_id: 'w1', state: 'waiting', attempt: 1, retry_in_ms: 2000, error: 'Lost.' });
    answer.reject('The connection dropped.');
    await attached;
    expect(connectionStore.get()).toEqual(record('reconnecting', 'Lost.'));
  });

  it('ignores the answer of an attach that was replaced', async () => {
    const first = attach('w1');
    const firstAnswer = answer;
    resetConnection();
    firstAnswer.reject('Too late.');
    await first;
    expect(connectionStore.get()).toEqual({ workstationId: null, state: 'idle', error: null });
  });
});
