// Listening to the core's events. Names and payload shapes come from the core's declarations beside each sender
// (generated/events.ts): an event the core doesn't send fails the type check, and every payload is checked against
// its shape before a handler sees it. A payload of another shape is dropped and reported as an odd state.
import type { z } from 'zod';

import {
  coreEventFamilies,
  coreEvents,
  type CoreEventFamily,
  type CoreEventName,
} from './generated/events';
import { coreHost, type Unlisten } from './host';
import { recordUiEvent } from './telemetry';

export type { CoreEventName };

type Exact = keyof typeof coreEvents;
type FamilyOf<E extends string> = {
  [P in CoreEventFamily]: E extends `${P}${string}` ? P : never;
}[CoreEventFamily];

export type CoreEventPayload<E extends CoreEventName> = E extends Exact
  ? z.output<(typeof coreEvents)[E]>
  : z.output<(typeof coreEventFamilies)[FamilyOf<E>]>;

const exact: Record<string, z.ZodTypeAny> = coreEvents;
const families = Object.entries(coreEventFamilies as Record<string, z.ZodTypeAny>);

// The shape of an event's payload; undefined for a name the core doesn't send.
export function eventSchema(event: string): z.ZodTypeAny | undefined {
  return exact[event] ?? families.find(([prefix]) => event.startsWith(prefix))?.[1];
}

// The payload as the event declares it, or refused (and reported) when it has another shape.
export function readCoreEvent<E extends CoreEventName>(
  event: E,
  payload: unknown,
): { ok: true; payload: CoreEventPayload<E> } | { ok: false } {
  const read = eventSchema(event)?.safeParse(payload);
  if (read?.success) return { ok: true, payload: read.data as CoreEventPayload<E> };
  console.warn(`The core's event ${event} came in a shape this version of the app doesn't understand.`);
  recordUiEvent({ kind: 'odd_state', code: 'event_unreadable' });
  return { ok: false };
}

// Registers for the event sent to any target; resolves with the function that stops listening.
export async function listenCore<E extends CoreEventName>(
  event: E,
  handler: (payload: CoreEventPayload<E>) => void,
): Promise<Unlisten> {
  const host = coreHost();
  if (!host) return () => {};
  const stop = await host.listen(event, (e) => {
    const read = readCoreEvent(event, e.payload);
    if (read.ok) handler(read.payload);
  });
  return () => {
    void stop();
  };
}
