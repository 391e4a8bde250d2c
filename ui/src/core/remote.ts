// Commands that run on a workstation: timed and recorded as `remote_call`, cancellable, and raw-body uploads.
import { callCore, type CallOptions } from './call';
import { timedCall } from './telemetry';

export function remoteCall<T = unknown>(command: string, args?: unknown, options?: CallOptions): Promise<T> {
  return timedCall({ kind: 'remote_call', command }, () => callCore<T>(command, args, options)).catch(
    (failure: unknown) => {
      throw typeof failure === 'string' ? new Error(failure) : failure;
    },
  );
}

// A remote call the caller may give up on: aborting the signal asks the core to cancel it, once.
export function cancellableRemoteCall<T = unknown>(
  command: string,
  args: Record<string, unknown>,
  signal: AbortSignal | undefined,
): Promise<T> {
  const callId = crypto.randomUUID();
  const call = remoteCall<T>(command, { ...args, callId });
  if (!signal) return call;
  let settled = false;
  const cancel = () => {
    if (settled) return;
    callCore('remote_call_cancel', { callId }).catch((error: unknown) => {
      console.warn(`Couldn't cancel ${command} on the workstation`, error);
    });
  };
  if (signal.aborted) {
    cancel();
    settled = true;
    return call;
  }
  signal.addEventListener('abort', cancel, { once: true });
  const release = () => {
    settled = true;
    signal.removeEventListener('abort', cancel);
  };
  call.then(release, release);
  return call;
}

// A file name as a header value: every character other than ASCII letters, digits, ".", "_", space and "-"
// becomes "-".
export function headerSafeFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9._ -]/g, '-');
}

// A raw-body command: the bytes are the request body, the metadata travels in headers.
export function rawBodyCall<T = unknown>(
  command: string,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<T> {
  return remoteCall<T>(command, body, { headers });
}

const agentVersions = new Map<string, Promise<unknown>>();

// The workstation's agent report; concurrent requests for one workstation share one call.
export function workstationAgentVersion<T = unknown>(workstationId: string): Promise<T> {
  const pending = agentVersions.get(workstationId);
  if (pending) return pending as Promise<T>;
  const call = remoteCall<T>('workstation_agent_version', { workstationId });
  agentVersions.set(workstationId, call);
  const forget = () => {
    if (agentVersions.get(workstationId) === call) agentVersions.delete(workstationId);
  };
  call.then(forget, forget);
  return call;
}
