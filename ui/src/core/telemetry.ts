// The interface's product events, sent through the core (which drops what its telemetry policy does not allow).
// Telemetry never fails a caller: a delivery failure is one console line.
import { callCore } from './call';
import { isDesktop } from './window-kind';

export type UiEventRequest = {
  kind: string;
  workstation_id?: string;
  duration_ms?: number;
  command?: string;
  outcome?: 'ok' | 'error';
  failure?: string;
  area?: string;
  code?: string;
  count?: number;
};

let desktop = isDesktop;
// For tests of the page without the framework.
export function setTelemetryDesktop(value: boolean): void {
  desktop = value;
}

export function recordUiEvent(request: UiEventRequest): void {
  if (!desktop) return;
  callCore('telemetry_event', { request }).catch(() => {
    console.warn('Desktop telemetry could not be delivered.');
  });
}

const failureCodePattern = /^[a-z][a-z_]{0,39}$/;

function codeOf(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && 'code' in failure) {
    const code = (failure as { code: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return '';
}

// Runs the operation and records the request with its duration and outcome; the failure is rethrown.
export async function timedCall<T>(request: UiEventRequest, operation: () => Promise<T>): Promise<T> {
  const start = performance.now();
  const done = (outcome: 'ok' | 'error', failure?: string) => {
    const event: UiEventRequest = { ...request, duration_ms: Math.round(performance.now() - start), outcome };
    if (failure !== undefined) event.failure = failure;
    recordUiEvent(event);
  };
  try {
    const value = await operation();
    done('ok');
    return value;
  } catch (failure) {
    const code = codeOf(failure);
    done('error', request.kind === 'remote_call' && failureCodePattern.test(code) ? code : undefined);
    throw failure;
  }
}
