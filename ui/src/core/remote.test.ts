import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../test/fake-host';
import { cancellableRemoteCall, headerSafeFileName, rawBodyCall, remoteCall, workstationAgentVersion } from './remote';
import { timedCall } from './telemetry';

beforeEach(() => fakeCore.reset());

const recorded = () => fakeCore.commands('telemetry_event').map((c) => (c.args as { request: any }).request);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('timedCall of a remote call', () => {
  it.each([
    ['timed_out', { code: 'timed_out', message: 'x' }, 'timed_out'],
    ['capitals', { code: 'Timed_Out' }, undefined],
    ['spaces', { code: 'timed out' }, undefined],
    ['a digit', { code: 'code1' }, undefined],
    ['40 characters', { code: 'a'.repeat(40) }, 'a'.repeat(40)],
    ['41 characters', { code: 'a'.repeat(41) }, undefined],
    ['a text failure', 'timed_out', undefined],
  ])('%s', async (_name, failure, code) => {
    await expect(timedCall({ kind: 'remote_call', command: 'host_send' }, () => Promise.reject(failure))).rejects.toBe(
      failure,
    );
    const [event] = recorded();
    expect(event).toMatchObject({ kind: 'remote_call', command: 'host_send', outcome: 'error' });
    expect(event.failure).toBe(code);
    expect(Number.isInteger(event.duration_ms)).toBe(true);
  });

  it('records no failure code for other kinds, and ok on success', async () => {
    await expect(timedCall({ kind: 'discussion_opened' }, () => Promise.reject({ code: 'timed_out' }))).rejects.toEqual(
      { code: 'timed_out' },
    );
    expect(await timedCall({ kind: 'remote_call', command: 'c' }, () => Promise.resolve(5))).toBe(5);
    expect(recorded().map((e) => [e.outcome, e.failure])).toEqual([
      ['error', undefined],
      ['ok', undefined],
    ]);
  });
});

describe('remoteCall', () => {
  it('turns a text failure into an error and keeps object failures', async () => {
    fakeCore.answer = () => Promise.reject('The workstation is offline.');
    await expect(remoteCall('host_prompts', { workstationId: 'w' })).rejects.toEqual(
      new Error('The workstation is offline.'),
    );
    const failure = { code: 'connection', message: 'Lost.', session_absent: false };
    fakeCore.answer = () => Promise.reject(failure);
    await expect(remoteCall('host_prompts', { workstationId: 'w' })).rejects.toBe(failure);
  });

  it('sends raw bodies with their headers', async () => {
    const body = new Uint8Array([1, 2, 3]);
    await rawBodyCall('terminal_upload', body, { 'x-file-name': headerSafeFileName('ünï/co:de.txt') });
    expect(fakeCore.calls[0]).toEqual({
      command: 'terminal_upload',
      args: body,
      options: { headers: { 'x-file-name': '-n--co-de.txt' } },
    });
  });

  it.each([
    ['plain.txt', 'plain.txt'],
    ['a b_c-d.1', 'a b_c-d.1'],
    ['../../etc/passwd', '..-..-etc-passwd'],
    ['line\r\nx-evil: 1', 'line--x-evil- 1'],
    ['日本.png', '--.png'],
  ])('header-safe file name of %j', (name, safe) => expect(headerSafeFileName(name)).toBe(safe));
});

describe('cancellableRemoteCall', () => {
  it('sends exactly one cancel with the call identifier on abort', async () => {
    const pending = deferred<unknown>();
    fakeCore.answer = (command) => (command === 'checkout_files' ? pending.promise : Promise.resolve(true));
    const abort = new AbortController();
    const call = cancellableRemoteCall('checkout_files', { workstationId: 'w', project: 'p' }, abort.signal);
    abort.abort();
    abort.abort();
    const [sent] = fakeCore.commands('checkout_files');
    const callId = (sent!.args as { callId: string }).callId;
    expect(callId).toMatch(/^[0-9a-f-]{36}$/);
    expect(sent!.args).toMatchObject({ workstationId: 'w', project: 'p' });
    expect(fakeCore.commands('remote_call_cancel').map((c) => c.args)).toEqual([{ callId }]);
    pending.reject({ code: 'cancelled', message: 'Cancelled.' });
    await expect(call).rejects.toMatchObject({ code: 'cancelled' });
  });

  it('sends no cancel once the call settled', async () => {
    fakeCore.answer = () => Promise.resolve({ files: [] });
    const abort = new AbortController();
    await cancellableRemoteCall('checkout_files', { workstationId: 'w', project: 'p' }, abort.signal);
    await flush();
    abort.abort();
    expect(fakeCore.commands('remote_call_cancel')).toEqual([]);
  });

  it('a failing cancel never surfaces', async () => {
    const pending = deferred<unknown>();
    fakeCore.answer = (command) => (command === 'remote_call_cancel' ? Promise.reject('no bridge') : pending.promise);
    const abort = new AbortController();
    const args = { workstationId: 'w', project: 'p', options: {} };
    const call = cancellableRemoteCall('checkout_search', args, abort.signal);
    abort.abort();
    pending.resolve({ lines: [] });
    await expect(call).resolves.toEqual({ lines: [] });
  });

  it('gives each call its own identifier', async () => {
    const args = { workstationId: 'w', project: 'p' };
    await Promise.all([
      cancellableRemoteCall('checkout_files', args, undefined),
      cancellableRemoteCall('checkout_files', args, undefined),
    ]);
    const ids = fakeCore.commands('checkout_files').map((c) => (c.args as { callId: string }).callId);
    expect(new Set(ids).size).toBe(2);
  });
});

describe('workstationAgentVersion', () => {
  it('shares one call per workstation while it is in flight', async () => {
    const pending = deferred<unknown>();
    fakeCore.answer = () => pending.promise;
    const a = workstationAgentVersion('w1');
    const b = workstationAgentVersion('w1');
    workstationAgentVersion('w2');
    expect(a).toBe(b);
    expect(fakeCore.commands('workstation_agent_version').map((c) => c.args)).toEqual([
      { workstationId: 'w1' },
      { workstationId: 'w2' },
    ]);
    pending.resolve({ installed_version: '2.9.0' });
    await a;
    await flush();
    void workstationAgentVersion('w1');
    expect(fakeCore.commands('workstation_agent_version')).toHaveLength(3);
  });
});
