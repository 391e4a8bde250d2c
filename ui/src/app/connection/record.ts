// The window's connection record: which workstation it follows and how that connection stands. It lives in the
// application store; the core dials and reconnects, the window only follows "connection:state".
import type { CoreEventPayload } from '../../core/events';

export type ConnectionState = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'failed';
export type ConnectionRecord = { state: ConnectionState; error: string | null; workstationId: string | null };

export const idleConnection: ConnectionRecord = { state: 'idle', error: null, workstationId: null };

// What an event makes of the record: events of another workstation are ignored, and connecting and idle change
// nothing (a reconnect stays "reconnecting" until it is connected).
export function afterEvent(record: ConnectionRecord, event: CoreEventPayload<'connection:state'>): ConnectionRecord {
  if (record.workstationId === null || event.workstation_id !== record.workstationId) return record;
  switch (event.state) {
    case 'waiting':
      return { ...record, state: 'reconnecting', error: event.error ?? null };
    case 'failed':
      return { ...record, state: 'failed', error: event.error ?? null };
    case 'connected':
      return { ...record, state: 'connected', error: null };
    default:
      return record;
  }
}
