// Per-workspace entries: in which state each of the member's workstations is, and how often each is asked again.
export type WorkspaceStatus =
  | 'not_a_member'
  | 'loading'
  | 'unavailable'
  | 'absent'
  | 'requested'
  | 'missing'
  | 'creating'
  | 'starting'
  | 'running'
  | 'stopping'
  | 'stopped'
  | 'failed';

export type StatusTone = 'locked' | 'idle' | 'warning' | 'progress' | 'success' | 'asleep' | 'failure';

export const statusLabels: Record<WorkspaceStatus, { label: string; tone: StatusTone }> = {
  not_a_member: { label: 'Not a member', tone: 'locked' },
  loading: { label: 'Loading', tone: 'idle' },
  unavailable: { label: "Couldn't load", tone: 'warning' },
  absent: { label: 'No workstation', tone: 'idle' },
  requested: { label: 'Requested', tone: 'idle' },
  creating: { label: 'Creating', tone: 'progress' },
  starting: { label: 'Starting', tone: 'progress' },
  running: { label: 'Running', tone: 'success' },
  stopping: { label: 'Stopping', tone: 'progress' },
  stopped: { label: 'Stopped', tone: 'asleep' },
  failed: { label: 'Failed', tone: 'failure' },
  missing: { label: 'Missing', tone: 'failure' },
};

// What the entry is computed from: the list query's view of the member, and the detail's.
export type EntryInput = {
  list: { status: 'pending' | 'error' | 'success'; isMember: boolean; workstationId: string | null; requested: boolean };
  detail: {
    status: 'pending' | 'error' | 'success';
    state?: string;
    desiredState?: string | null;
    readyAt?: string | null;
    failure?: string | null;
    operationActive?: boolean;
  } | null;
  startPending: boolean;
};

const groups: Record<string, WorkspaceStatus> = {
  QUEUED: 'starting',
  PROVISIONING: 'starting',
  BOOTSTRAPPING: 'starting',
  RESIZING: 'starting',
  STARTING: 'starting',
  READY: 'running',
  UPDATING: 'running',
  STOPPING: 'stopping',
  DELETING: 'stopping',
  STOPPED: 'stopped',
  DELETED: 'stopped',
  FAILED: 'failed',
};
const provisioning = new Set(['QUEUED', 'PROVISIONING', 'BOOTSTRAPPING']);

export function workspaceStatus(input: EntryInput): WorkspaceStatus {
  const { list, detail, startPending } = input;
  if (list.status === 'pending') return 'loading';
  if (list.status === 'error') return 'unavailable';
  if (!list.isMember) return 'not_a_member';
  if (list.workstationId === null) return list.requested ? 'requested' : 'absent';
  if (!detail || detail.status === 'pending') return 'loading';
  if (detail.status === 'error') return 'unavailable';
  if (detail.failure === 'missing') return 'missing';
  const state = detail.state ?? '';
  if (provisioning.has(state) && (detail.readyAt ?? null) === null) return 'creating';
  let group = groups[state] ?? 'starting';
  if (detail.operationActive) {
    if (detail.desiredState === 'STOPPED' && (group === 'running' || group === 'starting')) group = 'stopping';
    if (detail.desiredState === 'RUNNING' && (group === 'stopped' || group === 'failed')) group = 'starting';
  }
  if (startPending && (group === 'stopped' || group === 'failed')) group = 'starting';
  return group;
}

// An operation is active while the service still heads for a desired state the workstation is not in.
export function operationActive(detail: { state: string; desired_state?: unknown; operation?: unknown }): boolean {
  if (detail.operation !== undefined && detail.operation !== null) return true;
  const desired = typeof detail.desired_state === 'string' ? detail.desired_state : null;
  if (desired === 'STOPPED') return !['STOPPED', 'DELETED', 'FAILED'].includes(detail.state);
  if (desired === 'RUNNING') return !['READY', 'UPDATING'].includes(detail.state);
  return false;
}

const transitional = new Set([
  'QUEUED',
  'PROVISIONING',
  'BOOTSTRAPPING',
  'RESIZING',
  'STARTING',
  'UPDATING',
  'STOPPING',
  'DELETING',
]);

export const cadences = {
  listHere: 20_000,
  listElsewhere: 300_000,
  detailBusyHere: 3_000,
  detailRestingHere: 20_000,
  detailBusyElsewhere: 15_000,
  detailRestingElsewhere: 300_000,
};

export function listRefreshMs(current: boolean): number {
  return current ? cadences.listHere : cadences.listElsewhere;
}

export function detailRefreshMs(input: {
  current: boolean;
  state: string | undefined;
  operationActive: boolean;
  requestPending: boolean;
  connected: boolean;
}): number {
  const busy = transitional.has(input.state ?? '') || input.operationActive;
  if (!input.current) return busy ? cadences.detailBusyElsewhere : cadences.detailRestingElsewhere;
  const waitingForConnection = (input.state === 'READY' || input.state === 'UPDATING') && !input.connected;
  return busy || input.requestPending || waitingForConnection ? cadences.detailBusyHere : cadences.detailRestingHere;
}
