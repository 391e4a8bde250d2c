import { describe, expect, it } from 'vitest';

import { ApiError } from '../../api/api-error';
import type { WorkspaceStatus } from '../../app/shell/entries';
import { arrivalKind, attachStep, passesPowerScreen, powerPhase, powerSteps, stopConfirmation, stopUncertain, type PhaseInput } from './power';

const base: PhaseInput = {
  status: 'running',
  workstationId: 'ws',
  stop: null,
  updatesBeforeStop: false,
  restarting: false,
  arrival: null,
  connection: { workstationId: 'ws', state: 'connected', reportedAt: null },
  now: 100_000,
};
const arriving = { workstationId: 'ws', kind: 'arriving' as const, startedAt: 90_000 };
const returning = { workstationId: 'ws', kind: 'returning' as const, startedAt: 90_000 };

describe('the power phase', () => {
  it.each<[string, Partial<PhaseInput>, string | null]>([
    ['running, no arrival', {}, null],
    ['no workstation', { status: 'absent', stop: { kind: 'requesting', message: null } }, null],
    ['a stop being sent', { stop: { kind: 'requesting', message: null } }, 'stopping'],
    ['stopped', { status: 'stopped', stop: { kind: 'uncertain', message: 'x' } }, 'stopped'],
    ['stopping', { status: 'stopping' }, 'stopping'],
    ['stopping after an update', { status: 'stopping', updatesBeforeStop: true }, 'updating'],
    ['an uncertain stop', { stop: { kind: 'uncertain', message: 'Bad gateway' } }, 'failed'],
    ['a stop being checked', { stop: { kind: 'checking', message: null } }, 'checking'],
    ['starting', { status: 'starting' }, 'starting'],
    ['failed', { status: 'failed' }, 'workstation_failed'],
    ['restarting for an update', { restarting: true }, 'updating'],
    ['the restart onto a new VM layer, stopping', { status: 'stopping', restarting: true }, 'updating'],
    ['the restart onto a new VM layer, starting', { status: 'starting', restarting: true }, 'updating'],
    ['arriving, connection of another workstation', { arrival: arriving, connection: { workstationId: 'x', state: 'connected', reportedAt: null } }, 'connecting'],
    ['arriving, reconnecting', { arrival: arriving, connection: { workstationId: 'ws', state: 'reconnecting', reportedAt: null } }, 'connecting'],
    ['arriving, failed', { arrival: arriving, connection: { workstationId: 'ws', state: 'failed', reportedAt: null } }, 'disconnected'],
    ['arriving, connected', { arrival: arriving }, null],
    ['returning, host silent', { arrival: returning }, 'connecting'],
    ['returning, host answered', { arrival: returning, connection: { workstationId: 'ws', state: 'connected', reportedAt: 95_000 } }, null],
    ['returning, host late', { arrival: returning, now: 150_000 }, null],
    ['returning, an answer from before the arrival', { arrival: returning, connection: { workstationId: 'ws', state: 'connected', reportedAt: 80_000 } }, 'connecting'],
  ])('%s', (_name, input, phase) => {
    expect(powerPhase({ ...base, ...input })).toBe(phase);
  });

  it('lists the steps of each waiting phase', () => {
    const labels = (...a: Parameters<typeof powerSteps>) => powerSteps(...a).map((s) => s.label);
    expect(labels('starting', null, false)).toEqual(['Starting workstation', 'Establishing connection']);
    expect(labels('connecting', returning, false)).toEqual(['Installing updates', 'Establishing connection']);
    expect(labels('updating', null, true)).toEqual(['Installing updates', 'Shutting down']);
    expect(labels('updating', null, false)).toEqual(['Installing updates']);
  });
});

describe('the connection record of the current workstation', () => {
  // A workstation that went down and came back: the record still naming it would keep the failure the core's
  // reconnect ended with while it was down, and nothing would attach again.
  it.each<[string, WorkspaceStatus, string | null, 'attach' | 'reset' | null]>([
    ['running, the record follows none', 'running', null, 'attach'],
    ['running, the record follows another', 'running', 'other', 'attach'],
    ['running, already followed', 'running', 'ws', null],
    ['stopping', 'stopping', 'ws', 'reset'],
    ['starting after an update', 'starting', 'ws', 'reset'],
    ['failed', 'failed', 'ws', 'reset'],
    ['stopped', 'stopped', 'ws', 'reset'],
    ['down, the record follows another', 'failed', 'other', null],
    ['its detail loading', 'loading', 'ws', null],
    ['its detail unreadable', 'unavailable', 'ws', null],
  ])('%s', (_name, status, following, step) => {
    expect(attachStep(status, 'ws', following)).toBe(step);
  });

  it('does nothing without a workstation', () => {
    expect(attachStep('running', null, null)).toBeNull();
    expect(attachStep('stopped', null, 'ws')).toBeNull();
  });
});

describe('the arrival a status begins', () => {
  it.each<[string, WorkspaceStatus, boolean, 'arriving' | 'returning' | null]>([
    ['a start', 'starting', false, 'arriving'],
    ['an update, stopping', 'stopping', true, 'returning'],
    // Its starting is still the update's: the member comes back where they were, not to a new session.
    ['an update, starting', 'starting', true, 'returning'],
    ['running', 'running', false, null],
    ['stopping', 'stopping', false, null],
  ])('%s', (_name, status, restarting, kind) => {
    expect(arrivalKind(status, restarting)).toBe(kind);
  });
});

describe('a stop', () => {
  it.each<[string, unknown, boolean]>([
    ['no answer', new ApiError(0, 'native', 'offline'), true],
    ['time-out', new ApiError(408, 'timeout', 't'), true],
    ['service unavailable', new ApiError(503, 'unavailable', 'u'), true],
    ['refused by the core', new ApiError(0, 'refused', 'r'), false],
    ['conflict', new ApiError(409, 'invalid_state', 'c'), false],
    ['not an API failure', 'boom', false],
  ])('%s is uncertain: %s', (_name, failure, uncertain) => expect(stopUncertain(failure)).toBe(uncertain));

  it.each<[number, number, string | null]>([
    [0, 0, null],
    [2, 1, '2 running chats and 1 terminal stop.'],
    [1, 0, '1 running chat stops.'],
    [0, 1, '1 terminal stops.'],
    [0, 3, '3 terminals stop.'],
    [1, 1, '1 running chat and 1 terminal stop.'],
  ])('%i chats and %i terminals ask: %s', (chats, terminals, body) => expect(stopConfirmation(chats, terminals)).toBe(body));
});

describe('keys over the power screen', () => {
  const key = (k: string, mods: Partial<Record<'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each<[string, ReturnType<typeof key>, boolean, string]>([
    ['Ctrl+Q', key('q', { ctrlKey: true }), false, 'pass'],
    ['Ctrl+W', key('w', { ctrlKey: true }), false, 'pass'],
    ['Cmd+Q on a Mac', key('q', { metaKey: true }), true, 'pass'],
    ['Ctrl+K', key('k', { ctrlKey: true }), false, 'suppress'],
    ['Ctrl+Shift+Q', key('q', { ctrlKey: true, shiftKey: true }), false, 'suppress'],
    ['Alt+F4', key('F4', { altKey: true }), false, 'suppress'],
    ['a letter', key('a'), false, 'isolate'],
  ])('%s', (_name, e, mac, verdict) => expect(passesPowerScreen(e, mac)).toBe(verdict));
});
