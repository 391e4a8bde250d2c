// The power screen's logic: which phase covers the shell, its texts and steps, what a stop would end, and which
// stop failures leave it unknown whether the service got the request.
import { ApiError } from '../../api/api-error';
import type { WorkspaceStatus } from '../../app/shell/entries';
import type { StopRequest } from '../../app/shell/state';
import type { ConnectionState } from '../../app/connection';

export type PowerPhase =
  | 'updating'
  | 'stopping'
  | 'stopped'
  | 'starting'
  | 'connecting'
  | 'checking'
  | 'disconnected'
  | 'failed'
  | 'workstation_failed';

export type Arrival = { workstationId: string; kind: 'arriving' | 'returning'; startedAt: number };

export const sessionHostLateMs = 60_000;

// What the window does with its connection record for the current workspace's workstation: attach while it runs and
// the record follows another one (or none); reset once it is known not to run, so that it attaches afresh when it
// runs again (the core's reconnect may have ended failed while it was down). Nothing while its state isn't known.
export function attachStep(status: WorkspaceStatus, workstationId: string | null, following: string | null): 'attach' | 'reset' | null {
  if (workstationId === null || status === 'loading' || status === 'unavailable') return null;
  if (status === 'running') return following === workstationId ? null : 'attach';
  return following === workstationId ? 'reset' : null;
}

// The arrival a workstation's status begins: returning while it restarts for an update (its starting too), arriving
// when it starts; none otherwise.
export function arrivalKind(status: WorkspaceStatus, restartingForUpdate: boolean): Arrival['kind'] | null {
  if (restartingForUpdate) return 'returning';
  return status === 'starting' ? 'arriving' : null;
}

export type PhaseInput = {
  status: WorkspaceStatus;
  workstationId: string | null;
  stop: StopRequest | null;
  updatesBeforeStop: boolean;
  restarting: boolean;
  arrival: Arrival | null;
  connection: { workstationId: string | null; state: ConnectionState; reportedAt: number | null };
  now: number;
};

// The session host answered once it reported after the arrival began; after 60 s it no longer holds the screen.
export function sessionHostAnswered(arrival: Arrival, reportedAt: number | null, now: number): boolean {
  return (reportedAt !== null && reportedAt >= arrival.startedAt) || now - arrival.startedAt >= sessionHostLateMs;
}

export function powerPhase(i: PhaseInput): PowerPhase | null {
  if (i.status === 'not_a_member' || i.status === 'absent' || i.status === 'missing') return null;
  if (i.stop?.kind === 'requesting') return 'stopping';
  if (i.status === 'stopped') return 'stopped';
  // A restart onto a new VM layer stops and starts the workstation: all of it is the update.
  if (i.restarting && (i.status === 'stopping' || i.status === 'starting')) return 'updating';
  if (i.status === 'stopping') return i.updatesBeforeStop ? 'updating' : 'stopping';
  if (i.stop?.kind === 'uncertain') return 'failed';
  if (i.stop?.kind === 'checking') return 'checking';
  if (i.status === 'starting') return 'starting';
  if (i.status === 'failed') return 'workstation_failed';
  if (i.restarting) return 'updating';
  const a = i.arrival;
  if (!a || a.workstationId !== i.workstationId) return null;
  if (i.connection.workstationId !== a.workstationId) return 'connecting';
  switch (i.connection.state) {
    case 'idle':
    case 'connecting':
    case 'reconnecting':
      return 'connecting';
    case 'failed':
      return 'disconnected';
    case 'connected':
      return a.kind === 'returning' && !sessionHostAnswered(a, i.connection.reportedAt, i.now) ? 'connecting' : null;
  }
}

export const powerTexts = {
  phases: {
    updating: 'Installing updates…',
    stopping: 'Shutting down…',
    stopped: 'Workstation stopped',
    starting: 'Starting workstation…',
    connecting: 'Establishing connection…',
    checking: 'Checking workstation status…',
    disconnected: "Couldn't connect to workstation",
    failed: "Couldn't confirm workstation status",
    workstation_failed: 'Workstation failed',
  } satisfies Record<PowerPhase, string>,
  restarting: 'Restarting workstation…',
  checkConnection: 'Check the connection and try again.',
  steps: {
    starting: 'Starting workstation',
    connecting: 'Establishing connection',
    updating: 'Installing updates',
    stopping: 'Shutting down',
  },
  startWorkstation: 'Start workstation',
  startUnavailable: 'Starting is unavailable. Ask an admin for help.',
  stopUnavailable: 'Stopping is unavailable. Ask an admin for help.',
  checkAgain: 'Check status again',
  switchWorkspace: 'Switch workspace',
  product: 'QuarnOS',
  canClose: 'You can close QuarnOS.',
  couldNotStart: "Couldn't start the workstation",
  couldNotStop: "Couldn't stop the workstation",
  confirmTitle: 'Stop workstation?',
  confirmButton: 'Stop workstation',
  cancel: 'Cancel',
  stop: 'Stop workstation',
  open: 'Open workstation',
};

export type Step = { label: string; done: boolean };

// The step list under the updating, starting and connecting phases; the current step is the first not done.
export function powerSteps(phase: PowerPhase, arrival: Arrival | null, stoppingAfterUpdate: boolean): Step[] {
  const s = powerTexts.steps;
  if (phase === 'starting') return [{ label: s.starting, done: false }, { label: s.connecting, done: false }];
  if (phase === 'connecting')
    return arrival?.kind === 'returning'
      ? [{ label: s.updating, done: true }, { label: s.connecting, done: false }]
      : [{ label: s.starting, done: true }, { label: s.connecting, done: false }];
  if (phase === 'updating')
    return stoppingAfterUpdate
      ? [{ label: s.updating, done: false }, { label: s.stopping, done: false }]
      : [{ label: s.updating, done: false }];
  return [];
}

// A stop that may not have reached the service: no answer, a time-out or a server error, but never one the core
// refused before sending.
export function stopUncertain(failure: unknown): boolean {
  if (!(failure instanceof ApiError)) return false;
  if (failure.code === 'refused') return false;
  return failure.status === 0 || failure.status === 408 || failure.status >= 500;
}

// "2 running chats and 1 terminal stop."; null when nothing runs, so the stop is sent without asking.
export function stopConfirmation(runningChats: number, terminals: number): string | null {
  if (runningChats === 0 && terminals === 0) return null;
  const part = (n: number, word: string) => (n === 0 ? null : `${n} ${word}${n === 1 ? '' : 's'}`);
  const parts = [part(runningChats, 'running chat'), part(terminals, 'terminal')].filter(Boolean).join(' and ');
  return `${parts} ${runningChats + terminals === 1 ? 'stops.' : 'stop.'}`;
}

// While the power screen shows, only Mod+Q and Mod+W go through, and no key reaches the application's shortcuts.
export function passesPowerScreen(e: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }, mac: boolean): 'pass' | 'suppress' | 'isolate' {
  const mod = mac ? e.metaKey : e.ctrlKey;
  const key = e.key.toLowerCase();
  if (mod && !e.altKey && !e.shiftKey && (key === 'q' || key === 'w')) return 'pass';
  if (e.metaKey || e.ctrlKey || e.altKey) return 'suppress';
  return 'isolate';
}
