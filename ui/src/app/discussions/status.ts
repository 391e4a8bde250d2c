// The status a discussion takes from its host states: the events of its transcript, the watch and the list.
import { isOpen, type Discussion, type HostState, type Status } from './records';

export type Outcome = { kind: 'open' } | { kind: 'set'; status: Status } | { kind: 'finish' } | { kind: 'keep' };

const busy = (s: HostState) => s === 'working' || s === 'waiting_for_you' || s === 'interrupting';

// What a move from one host state to the next does to the status.
export function fromHostStates(previous: HostState, next: HostState): Outcome {
  switch (next) {
    case 'working':
    case 'interrupting':
      return { kind: 'set', status: 'working' };
    case 'waiting_for_you':
      return { kind: 'set', status: 'needs_you' };
    case 'failed':
      return { kind: 'set', status: 'failed' };
    case 'idle':
    case 'closed':
      return busy(previous) ? { kind: 'finish' } : { kind: 'keep' };
    default:
      return { kind: 'keep' };
  }
}

// The stored host state, or a guess from the status.
export function currentHostState(d: Discussion): HostState {
  return d.live?.host?.hostState ?? (isOpen(d.status) ? 'working' : 'idle');
}

// A watch line's status: the finish of a discussion off screen is unread, without a toast.
export function statusFromWatch(d: Discussion, state: HostState, onScreen: boolean): Status {
  const outcome = fromHostStates(currentHostState(d), state);
  if (outcome.kind === 'set') return outcome.status;
  if (outcome.kind === 'finish') return onScreen ? 'done' : 'unread';
  return d.status;
}

// A listed state's status, read as a move from idle; null for a state this app doesn't know.
export function statusFromList(state: string): Status | null {
  if (!(['closed', 'starting', 'idle', 'working', 'waiting_for_you', 'interrupting', 'failed'] as string[]).includes(state))
    return null;
  const outcome = fromHostStates('idle', state as HostState);
  return outcome.kind === 'set' ? outcome.status : 'done';
}
