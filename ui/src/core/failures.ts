// Readers of the failure values that commands return: a sentence, or an object with `code`, `message` and for
// session verbs `session_absent`.
import { recordUiEvent } from './telemetry';

export const fallbackFailureMessage = 'Something went wrong. Try again.';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

export function hasMessage(failure: unknown): failure is { message: string } {
  return isRecord(failure) && typeof failure.message === 'string';
}

export function failureMessage(failure: unknown): string {
  if (hasMessage(failure) && failure.message.trim() !== '') return failure.message;
  if (typeof failure === 'string' && failure.trim() !== '') return failure;
  recordUiEvent({ kind: 'odd_state', code: 'failure_unreadable' });
  return fallbackFailureMessage;
}

export function isSessionAbsent(failure: unknown): boolean {
  return isRecord(failure) && failure.session_absent === true;
}

export function failureCode(failure: unknown): string {
  return isRecord(failure) && typeof failure.code === 'string' ? failure.code : '';
}

export function hasCode(failure: unknown, code: string): boolean {
  return failureCode(failure) === code;
}
