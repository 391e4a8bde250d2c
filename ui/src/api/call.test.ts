import { beforeEach, describe, expect, it } from 'vitest';
import { z } from 'zod';

import { fakeCore } from '../test/fake-host';
import { ApiError } from './api-error';
import { apiCall, apiUpload, fromApiFailure, readAnswer, readApiFailure } from './call';
import { offlineNotice } from './offline';

const pageEvents: { name: string; detail: unknown }[] = [];
for (const name of ['quarn:signed-out', 'quarn:sso-required', 'quarn:not-a-member'])
  window.addEventListener(name, (e) => pageEvents.push({ name, detail: (e as CustomEvent).detail }));

beforeEach(() => {
  fakeCore.reset();
  pageEvents.length = 0;
  offlineNotice.set({ offline: null });
});

const me = z.object({ id: z.string() });

function thrown(fn: () => unknown): ApiError {
  try {
    fn();
  } catch (e) {
    expect(e).toBeInstanceOf(ApiError);
    return e as ApiError;
  }
  throw new Error('nothing thrown');
}

const fields = (e: ApiError) => ({ status: e.status, code: e.code, message: e.message, details: e.details });

describe('readApiFailure', () => {
  it.each([
    [{ kind: 'signed_out' }, { kind: 'signed_out' }],
    [{ kind: 'organization_changed' }, { kind: 'organization_changed' }],
    [{ kind: 'offline', message: 'No network.' }, { kind: 'offline', message: 'No network.' }],
    [{ kind: 'refused', message: "The app doesn't call GET /x." }, { kind: 'refused', message: "The app doesn't call GET /x." }],
    [{ kind: 'offline' }, { kind: 'unknown', message: 'Something went wrong. Try again.' }],
    [{ kind: 'exploded', message: 'Boom.' }, { kind: 'unknown', message: 'Boom.' }],
    ['command api missing required key path', { kind: 'unknown', message: 'command api missing required key path' }],
  ])('%j', (failure, read) => expect(readApiFailure(failure)).toEqual(read));
});

describe('fromApiFailure', () => {
  it.each([
    [{ kind: 'signed_out' }, [401, 'signed_out', "You're signed out. Sign in again."], ['quarn:signed-out'], null],
    [
      { kind: 'organization_changed' },
      [
        0,
        'organization_changed',
        'You switched organizations before this request finished. Check the current organization before trying again.',
      ],
      [],
      null,
    ],
    [{ kind: 'offline', message: 'QuarnOS is unreachable.' }, [0, 'offline', 'QuarnOS is unreachable.'], [], 'QuarnOS is unreachable.'],
    [{ kind: 'refused', message: "The app doesn't call GET /v1/x." }, [0, 'refused', "The app doesn't call GET /v1/x."], [], null],
    ['Keychain locked.', [0, 'native', 'Keychain locked.'], [], null],
  ])('%j', (failure, [status, code, message], events, offline) => {
    const e = fromApiFailure(failure);
    expect([e.status, e.code, e.message]).toEqual([status, code, message]);
    expect(pageEvents.map((p) => p.name)).toEqual(events);
    expect(offlineNotice.get().offline).toBe(offline);
  });
});

describe('readAnswer', () => {
  const sso = (id: unknown) => ({
    error: { code: 'sso_required', message: 'Sign in with Acme SSO.', details: { workos_organization_id: id } },
  });
  const ssoShape =
    "QuarnOS asked for single sign-on in a shape this version of the app doesn't understand. Update the app.";
  it.each([
    {
      name: 'a 200 that does not fit names the method and the path without its query',
      answer: { status: 200, body: { id: 5 }, organization: null },
      error: [502, 'unexpected_response', "QuarnOS answered GET /v1/me in a shape this version of the app doesn't understand. Update the app.", null],
      events: [],
    },
    {
      name: 'single sign-on',
      answer: { status: 401, body: sso('org_01ABC'), organization: 'o1' },
      error: [401, 'sso_required', 'Sign in with Acme SSO.', { workos_organization_id: 'org_01ABC' }],
      events: [
        { name: 'quarn:sso-required', detail: { organizationId: 'o1', workosOrganizationId: 'org_01ABC', message: 'Sign in with Acme SSO.' } },
      ],
    },
    {
      name: 'single sign-on with a malformed organization',
      answer: { status: 401, body: sso('org_'), organization: 'o1' },
      error: [401, 'unexpected_response', ssoShape, null],
      events: [],
    },
    {
      name: 'single sign-on with a foreign organization',
      answer: { status: 401, body: sso('org_a-b'), organization: 'o1' },
      error: [401, 'unexpected_response', ssoShape, null],
      events: [],
    },
    {
      name: 'a plain 401 signs out',
      answer: { status: 401, body: { error: { code: 'unauthorized', message: 'Expired.' } }, organization: null },
      error: [401, 'unauthorized', 'Expired.', null],
      events: [{ name: 'quarn:signed-out', detail: null }],
    },
    {
      name: 'not a member of an organization',
      answer: { status: 403, body: { error: { code: 'not_a_member', message: 'No.' } }, organization: 'o2' },
      error: [403, 'not_a_member', 'No.', null],
      events: [{ name: 'quarn:not-a-member', detail: { organizationId: 'o2' } }],
    },
    {
      name: 'not a member without an organization raises nothing',
      answer: { status: 403, body: { error: { code: 'not_a_member', message: 'No.' } }, organization: null },
      error: [403, 'not_a_member', 'No.', null],
      events: [],
    },
    {
      name: 'an error body with details',
      answer: { status: 409, body: { error: { code: 'busy', message: 'Busy.', details: { retry: 3 } } }, organization: null },
      error: [409, 'busy', 'Busy.', { retry: 3 }],
      events: [],
    },
    {
      name: 'no error body',
      answer: { status: 500, body: null, organization: null },
      error: [500, 'http_500', 'Request failed (500)', null],
      events: [],
    },
  ])('$name', ({ answer, error, events }) => {
    const e = thrown(() => readAnswer('GET', '/v1/me?expand=org', me, answer));
    expect(Object.values(fields(e))).toEqual(error);
    expect(pageEvents).toEqual(events);
  });

  it('answers the validated body and clears the offline notice', () => {
    offlineNotice.set({ offline: 'Offline.' });
    expect(readAnswer('GET', '/v1/me', me, { status: 204, body: { id: 'u1', extra: 1 }, organization: null })).toEqual({
      id: 'u1',
    });
    expect(offlineNotice.get().offline).toBeNull();
  });
});

describe('apiCall and apiUpload through the core', () => {
  it('sends the api command and reads its answer', async () => {
    fakeCore.answer = () => Promise.resolve({ status: 200, body: { id: 'u1' }, organization: 'o1' });
    await expect(apiCall('GET', '/v1/me', me)).resolves.toEqual({ id: 'u1' });
    await apiCall('POST', '/v1/x', z.unknown(), { a: 1 });
    expect(fakeCore.commands('api').map((c) => c.args)).toEqual([
      { method: 'GET', path: '/v1/me', body: null },
      { method: 'POST', path: '/v1/x', body: { a: 1 } },
    ]);
  });

  it('turns command failures into service errors', async () => {
    fakeCore.answer = () => Promise.reject({ kind: 'offline', message: 'Unreachable.' });
    await expect(apiCall('GET', '/v1/me', me)).rejects.toMatchObject({ status: 0, code: 'offline' });
    expect(offlineNotice.get().offline).toBe('Unreachable.');
  });

  it('uploads bytes with the route in a header', async () => {
    fakeCore.answer = () => Promise.resolve({ status: 201, body: { url: 'https://x' }, organization: null });
    const bytes = new Uint8Array([9]);
    await expect(apiUpload('/v1/me/avatar', z.object({ url: z.string() }), bytes)).resolves.toEqual({ url: 'https://x' });
    expect(fakeCore.calls[0]).toEqual({ command: 'api_upload', args: bytes, options: { headers: { 'x-api-path': '/v1/me/avatar' } } });
  });

  it('refuses a core answer of the wrong shape', async () => {
    fakeCore.answer = () => Promise.resolve({ status: '200' });
    await expect(apiCall('GET', '/v1/me?x=1', me)).rejects.toMatchObject({ status: 502, code: 'unexpected_response' });
  });
});
