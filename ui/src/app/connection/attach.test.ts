import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { contributions } from '../contributions';
import { appStore } from '../session/stores';
import { toasts } from '../session/toasts';
import { attach, followConnection, resetConnection, stopFollowingConnection } from './attach';
import { afterEvent, type ConnectionRecord } from './record';

const record = (state: ConnectionRecord['state'], error: string | null = null, workstationId: string | null = 'w1'): ConnectionRecord => ({
  state,
  error,
  workstationId,
});

describe('afterEvent', () => {
  it.each([
    ['waiting reconnects with its error', record('connected'), { state: 'waiting', error: 'Lost.' }, record('reconnecting', 'Lost.')],
    ['failed', record('reconnecting', 'Lost.'), { state: 'failed', error: 'No route.' }, record('failed', 'No route.')],
    ['connected clears the error', record('reconnecting', 'Lost.'), { state: 'connected' }, record('connected')],
    ['connecting keeps a reconnect', record('reconnecting', 'Lost.'), { state: 'connecting' }, record('reconnecting', 'Lost.')],
    ['idle changes nothing', record('connected'), { state: 'idle' }, record('connected')],
    ['another workstation changes nothing', record('connected'), { state: 'failed', workstation_id: 'w2' }, record('connected')],
    ['a record that follows none changes nothing', record('idle', null, null), { state: 'waiting' }, record('idle', null, null)],
  ] as const)('%s', (_name, before, event, after) => {
    expect(afterEvent(before, { workstation_id: 'w1', attempt: 1, retry_in_ms: 0, ...event })).toEqual(after);
  });
});

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

describe('attach', () => {
  let answers: Pending[];
  const steps: string[] = [];
  let unhook: (() => void)[] = [];
  beforeEach(async () => {
    await stopFollowingConnection();
    fakeCore.reset();
    answers = [];
    steps.length = 0;
    resetConnection();
    toasts.set({ items: [] });
    fakeCore.answer = (command) =>
      command === 'workstation_agent_version'
        ? new Promise((resolve, reject) => answers.push({ resolve, reject }))
        : Promise.resolve(null);
    await followConnection();
  });
  afterEach(async () => {
    unhook.forEach((u) => u());
    unhook = [];
    // A call still pending would be shared by the next test's attach.
    answers.forEach((a) => a.resolve({}));
    await new Promise((r) => setTimeout(r, 0));
  });
  const hook = (id: string, h: Parameters<typeof contributions.workstationHooks.add>[1]) =>
    unhook.push(contributions.workstationHooks.add(id, h));
  const connection = () => appStore.get().connection;
  const waiting = () =>
    fakeCore.emit('connection:state', { workstation_id: 'w1', state: 'waiting', attempt: 1, retry_in_ms: 2000, error: 'Lost.' });
  const connected = () =>
    fakeCore.emit('connection:state', { workstation_id: 'w1', state: 'connected', attempt: 0, retry_in_ms: 0 });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("runs the features' steps in order and is connected only after the last", async () => {
    let release!: () => void;
    hook('a', { attached: () => new Promise<void>((r) => (release = () => (steps.push('a'), r()))) });
    hook('b', { attached: () => void steps.push('b') });
    const attached = attach('w1');
    expect(connection()).toEqual(record('connecting'));
    answers[0]!.resolve({ version: '2.9.0' });
    await settle();
    expect(connection().state).toBe('connecting');
    release();
    await attached;
    expect(steps).toEqual(['a', 'b']);
    expect(connection()).toEqual(record('connected'));
  });

  it('fails with the text of a step that failed', async () => {
    hook('a', { attached: () => Promise.reject(new Error('No projects.')) });
    const attached = attach('w1');
    answers[0]!.resolve({});
    await attached;
    expect(connection()).toEqual(record('failed', 'No projects.'));
  });

  it("keeps the core's reconnect over the attach's failure", async () => {
    const attached = attach('w1');
    waiting();
    answers[0]!.reject('The connection dropped.');
    await attached;
    expect(connection()).toEqual(record('reconnecting', 'Lost.'));
  });

  it('changes nothing when it finishes after a workspace switch', async () => {
    const seen: string[] = [];
    hook('a', { attached: (_w, _r, current) => void seen.push(String(current())) });
    appStore.set({ workspaceId: 'one' });
    const attached = attach('w1');
    appStore.set({ workspaceId: 'two' });
    answers[0]!.resolve({});
    await attached;
    expect(connection()).toEqual(record('idle', null, null));
    expect(seen).toEqual([]);
  });

  it('a step sees that its attach was replaced', async () => {
    let current!: () => boolean;
    let release!: () => void;
    hook('a', { attached: (_w, _r, c) => ((current = c), new Promise<void>((r) => (release = r))) });
    const first = attach('w1');
    answers[0]!.resolve({});
    await settle();
    expect(current()).toBe(true);
    const second = attach('w1');
    expect(current()).toBe(false);
    release();
    await first;
    expect(connection().state).toBe('connecting');
    answers[1]!.resolve({});
    await settle();
    release();
    await second;
    expect(connection().state).toBe('connected');
  });

  describe('back after a loss', () => {
    const connect = async () => {
      const attached = attach('w1');
      answers.at(-1)!.resolve({});
      await attached;
    };

    it('reloads once, and a failed reload is a toast, not a failed record', async () => {
      let reloads = 0;
      hook('a', { attached: () => {}, reconnected: () => (reloads++, Promise.reject(new Error('Busy.'))) });
      await connect();
      waiting();
      connected();
      connected();
      await settle();
      expect(reloads).toBe(1);
      expect(connection()).toEqual(record('connected'));
      expect(toasts.get().items.map((t) => [t.title, t.body, t.tone])).toEqual([["Couldn't reload your sessions", 'Busy.', 'error']]);
    });

    it('attaches again when a feature never loaded', async () => {
      hook('a', { attached: () => {}, reconnected: async () => 'attach' as const });
      await connect();
      waiting();
      connected();
      await settle();
      expect(fakeCore.commands('workstation_agent_version')).toHaveLength(2);
    });

    it('a connected event without a loss reloads nothing', async () => {
      let reloads = 0;
      hook('a', { attached: () => {}, reconnected: () => void reloads++ });
      await connect();
      connected();
      await settle();
      expect(reloads).toBe(0);
    });
  });
});
