import { beforeEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../test/fake-host';
import { failureCode, failureMessage, hasCode, hasMessage, isSessionAbsent } from './failures';

beforeEach(() => fakeCore.reset());

const oddState = () =>
  fakeCore.commands('telemetry_event').map((c) => (c.args as { request: unknown }).request);

describe('failureMessage', () => {
  it.each([
    ['a sentence', 'The workstation is asleep.', 'The workstation is asleep.', false],
    ['an object with a message', { code: 'timed_out', message: 'Timed out.' }, 'Timed out.', false],
    ['a blank sentence', '   ', 'Something went wrong. Try again.', true],
    ['an object with a blank message', { message: ' \n' }, 'Something went wrong. Try again.', true],
    ['an object whose message is not text', { message: 42 }, 'Something went wrong. Try again.', true],
    ['null', null, 'Something went wrong. Try again.', true],
    ['a number', 7, 'Something went wrong. Try again.', true],
    ['an Error', new Error('Broken pipe'), 'Broken pipe', false],
  ])('%s', (_name, failure, message, unreadable) => {
    expect(failureMessage(failure)).toBe(message);
    expect(oddState()).toEqual(unreadable ? [{ kind: 'odd_state', code: 'failure_unreadable' }] : []);
  });
});

describe('failure readers', () => {
  it.each([
    [{ code: 'host_outdated', message: 'Update.', session_absent: true }, true, true, 'host_outdated'],
    [{ code: 'connection', message: 'Lost.', session_absent: false }, true, false, 'connection'],
    [{ code: 5, session_absent: 'true' }, false, false, ''],
    ['host_outdated', false, false, ''],
    [undefined, false, false, ''],
  ])('%j', (failure, message, absent, code) => {
    expect(hasMessage(failure)).toBe(message);
    expect(isSessionAbsent(failure)).toBe(absent);
    expect(failureCode(failure)).toBe(code);
    expect(hasCode(failure, 'host_outdated')).toBe(code === 'host_outdated');
  });
});
