// Commands that run on a workstation: timed and recorded as `remote_call`, cancellable, and raw-body uploads.
import { type ArgsParam, type BridgeArgs, type BridgeResult, type Bytes, callCore } from './call';
import type { CoreArgs, CoreCommand, RawBodyCommand } from './generated/commands';
import { timedCall } from './telemetry';

export function remoteCall<C extends CoreCommand>(command: C, ...rest: ArgsParam<C>): Promise<BridgeResult<C>> {
  return timedCall({ kind: 'remote_call', command }, () => callCore(command, ...rest)).catch((failure: unknown) => {
    throw typeof failure === 'string' ? new Error(failure) : failure;
  });
}

// The commands the core can cancel: those that take a call identifier.
export type CancellableCommand = {
  [C in CoreCommand]: 'callId' extends keyof CoreArgs<C> ? C : never;
}[CoreCommand];

// A remote call the caller may give up on: aborting the signal asks the core to cancel it, once.
export function cancellableRemoteCall<C extends CancellableCommand>(
  command: C,
  args: Omit<CoreArgs<C>, 'callId'>,
  signal: AbortSignal | undefined,
): Promise<BridgeResult<C>> {
  const callId = crypto.randomUUID();
  const call = remoteCall(command, ...([{ ...args, callId }] as unknown as ArgsParam<C>));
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
export function rawBodyCall<C extends RawBodyCommand>(
  command: C,
  body: Bytes,
  headers: Record<string, string>,
): Promise<BridgeResult<C>> {
  return remoteCall(command, ...([body as BridgeArgs<C>, { headers }] as unknown as ArgsParam<C>));
}

const agentVersions = new Map<string, Promise<unknown>>();

// The workstation's agent report; concurrent requests for one workstation share one call.
export function workstationAgentVersion(workstationId: string): Promise<unknown> {
  const pending = agentVersions.get(workstationId);
  if (pending) return pending;
  const call = remoteCall('workstation_agent_version', { workstationId });
  agentVersions.set(workstationId, call);
  const forget = () => {
    if (agentVersions.get(workstationId) === call) agentVersions.delete(workstationId);
  };
  call.then(forget, forget);
  return call;
}
