import { beforeEach, describe, expect, expectTypeOf, it } from 'vitest';

import { fakeCore } from '../test/fake-host';
import { eventSchema, listenCore, type CoreEventPayload } from './events';

beforeEach(() => fakeCore.reset());

const reported = () => fakeCore.commands('telemetry_event').map((c) => (c.args as { request: unknown }).request);

describe('listenCore', () => {
  const waiting = { workstation_id: 'w1', state: 'waiting', attempt: 2, retry_in_ms: 4000, error: 'Lost.' };
  it.each([
    ['connection:state', waiting, true],
    ['connection:state', { workstation_id: 'w1', state: 'connected' }, true],
    ['connection:state', { workstation_id: 'w1', state: 'asleep' }, false],
    ['connection:state', { state: 'connected' }, false],
    ['terminal:t-1', 'aGVsbG8=', true],
    ['terminal:t-1', { bytes: 'aGVsbG8=' }, false],
    ['terminal-state:t-1', 'reattaching', true],
    ['terminal-state:t-1', 'gone', false],
    ['command-exit:r-1', null, true],
    ['command-exit:r-1', 4, true],
    ['command-exit:r-1', '4', false],
    ['host-watch-end:w1', null, true],
    ['window:focus-changed', 'yes', false],
  ] as const)('%s with %j: handled %s', async (event, payload, handled) => {
    const seen: unknown[] = [];
    const stop = await listenCore(event, (p: unknown) => seen.push(p));
    fakeCore.emit(event, payload);
    stop();
    fakeCore.emit(event, payload);
    expect(seen).toEqual(handled ? [payload] : []);
    // A payload of another shape is dropped and reported, never cast.
    expect(reported()).toEqual(handled ? [] : [{ kind: 'odd_state', code: 'event_unreadable' }]);
  });

  it('knows the families by prefix and nothing else', () => {
    expect(eventSchema('terminal:')).toBeDefined();
    expect(eventSchema('agent-sign-in-end:w1')).toBeDefined();
    expect(eventSchema('connection:state:x')).toBeUndefined();
    expect(eventSchema('quarn:organization-changed')).toBeUndefined();
  });

  it('types payloads by event name', () => {
    const id: string = 'w1';
    expectTypeOf<CoreEventPayload<`terminal:${string}`>>().toEqualTypeOf<string>();
    expectTypeOf<CoreEventPayload<`terminal-exit:${string}`>>().toEqualTypeOf<number | null>();
    expectTypeOf<CoreEventPayload<'connection:state'>['state']>().toEqualTypeOf<
      'idle' | 'connecting' | 'connected' | 'waiting' | 'failed'
    >();
    void listenCore(`terminal:${id}`, (bytes) => expectTypeOf(bytes).toEqualTypeOf<string>());
    // @ts-expect-error an event the core doesn't send
    void listenCore('connection:status', () => {});
  });
});
