// Service calls, all through the core's `api` and `api_upload` commands.
import { z } from 'zod';

import { callCore } from '../core/call';
import { failureMessage } from '../core/failures';
import { ApiError } from './api-error';
import { offlineNotice } from './offline';
import { notAMemberEvent, raisePageEvent, signedOutEvent, ssoRequiredEvent } from './page-events';

export type ApiAnswer = { status: number; body: unknown; organization: string | null };

const apiFailureSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('signed_out') }),
  z.object({ kind: z.literal('organization_changed') }),
  z.object({ kind: z.literal('offline'), message: z.string() }),
  z.object({ kind: z.literal('refused'), message: z.string() }),
]);

export type ApiFailure = z.infer<typeof apiFailureSchema> | { kind: 'unknown'; message: string };

export function readApiFailure(failure: unknown): ApiFailure {
  const read = apiFailureSchema.safeParse(failure);
  return read.success ? read.data : { kind: 'unknown', message: failureMessage(failure) };
}

export function fromApiFailure(failure: unknown): ApiError {
  const read = readApiFailure(failure);
  switch (read.kind) {
    case 'signed_out':
      raisePageEvent(signedOutEvent);
      return new ApiError(401, 'signed_out', "You're signed out. Sign in again.");
    case 'organization_changed':
      return new ApiError(
        0,
        'organization_changed',
        'You switched organizations before this request finished. Check the current organization before trying again.',
      );
    case 'offline':
      offlineNotice.set({ offline: read.message });
      return new ApiError(0, 'offline', read.message);
    case 'refused':
      return new ApiError(0, 'refused', read.message);
    case 'unknown':
      return new ApiError(0, 'native', read.message);
  }
}

const answerSchema = z.object({
  status: z.number().int(),
  body: z.unknown(),
  organization: z.string().nullable(),
});

const ssoSchema = z.object({
  error: z.object({
    code: z.literal('sso_required'),
    message: z.string().min(1),
    details: z.object({ workos_organization_id: z.string().regex(/^org_[A-Za-z0-9]+$/) }),
  }),
});

const errorBodySchema = z.object({
  error: z
    .object({ code: z.unknown().optional(), message: z.unknown().optional(), details: z.unknown().optional() })
    .passthrough(),
});

function withoutQuery(path: string): string {
  const at = path.indexOf('?');
  return at < 0 ? path : path.slice(0, at);
}

export function readAnswer<S extends z.ZodTypeAny>(
  method: string,
  path: string,
  schema: S,
  answer: ApiAnswer,
): z.infer<S> {
  offlineNotice.set({ offline: null });
  const { status, body, organization } = answer;
  if (status >= 200 && status <= 299) {
    const read = schema.safeParse(body);
    if (read.success) return read.data;
    throw new ApiError(
      502,
      'unexpected_response',
      `QuarnOS answered ${method} ${withoutQuery(path)} in a shape this version of the app doesn't understand. Update the app.`,
    );
  }
  const error = errorBodySchema.safeParse(body);
  const code = error.success && typeof error.data.error.code === 'string' ? error.data.error.code : null;
  if (status === 401 && code === 'sso_required') {
    const sso = ssoSchema.safeParse(body);
    if (!sso.success)
      throw new ApiError(
        401,
        'unexpected_response',
        "QuarnOS asked for single sign-on in a shape this version of the app doesn't understand. Update the app.",
      );
    const { message, details } = sso.data.error;
    raisePageEvent(ssoRequiredEvent, {
      organizationId: organization,
      workosOrganizationId: details.workos_organization_id,
      message,
    });
    throw new ApiError(401, 'sso_required', message, error.success ? (error.data.error.details ?? null) : null);
  }
  if (status === 401) raisePageEvent(signedOutEvent);
  if (status === 403 && code === 'not_a_member' && organization !== null)
    raisePageEvent(notAMemberEvent, { organizationId: organization });
  const message = error.success && typeof error.data.error.message === 'string' ? error.data.error.message : null;
  throw new ApiError(
    status,
    code ?? `http_${status}`,
    message ?? `Request failed (${status})`,
    error.success ? (error.data.error.details ?? null) : null,
  );
}

function readCoreAnswer(method: string, path: string, answer: unknown): ApiAnswer {
  const read = answerSchema.safeParse(answer);
  if (read.success) return { status: read.data.status, body: read.data.body, organization: read.data.organization };
  throw new ApiError(
    502,
    'unexpected_response',
    `QuarnOS answered ${method} ${withoutQuery(path)} in a shape this version of the app doesn't understand. Update the app.`,
  );
}

export async function apiCall<S extends z.ZodTypeAny>(
  method: string,
  path: string,
  schema: S,
  body?: unknown,
): Promise<z.infer<S>> {
  let answer: unknown;
  try {
    answer = await callCore('api', { method, path, body: body === undefined ? null : body });
  } catch (failure) {
    throw fromApiFailure(failure);
  }
  return readAnswer(method, path, schema, readCoreAnswer(method, path, answer));
}

export async function apiUpload<S extends z.ZodTypeAny>(
  path: string,
  schema: S,
  bytes: Uint8Array | ArrayBuffer,
): Promise<z.infer<S>> {
  let answer: unknown;
  try {
    answer = await callCore('api_upload', bytes, { headers: { 'x-api-path': path } });
  } catch (failure) {
    throw fromApiFailure(failure);
  }
  return readAnswer('POST', path, schema, readCoreAnswer('POST', path, answer));
}
