import { expect, it } from 'vitest';

import { readEvent, readLine } from './lines';

const time = '2026-12-16T12:00:00.000Z';

it('reads a line into its event, without the fields it does not know, whatever their names', () => {
  const read = readLine(`{"time":"${time}","kind":"text","text":"hi","__proto__":{"polluted":true},"constructor":"x","later":1}`);
  expect(read).toEqual({ kind: 'event', event: { sequence: 0, time, kind: 'text', text: 'hi' } });
  if (read.kind !== 'event') return;
  expect(Object.keys(read.event).sort()).toEqual(['kind', 'sequence', 'text', 'time']);
  expect(({} as Record<string, unknown>).polluted).toBeUndefined();
});

it('leaves a value it was given alone unless it may take it over', () => {
  const given = { sequence: 3, time, kind: 'text', extra: true };
  expect(readEvent(given)).toEqual({ ok: true, event: { sequence: 3, time, kind: 'text' } });
  expect(given.extra).toBe(true);
});
