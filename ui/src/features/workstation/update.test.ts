import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { toasts } from '../../app/session/toasts';
import { choiceFor, followReminders, offerOf, reminders, remindLater, repairOf, updateWhenIdle, type Offer } from './update';

const offer = (name: string): Offer => ({ offer: name, version: name, critical: null, automatic: true });
const titles = () => toasts.get().items.map((t) => t.title);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  reminders.set({ reminders: {} });
  toasts.set({ items: [] });
});
afterEach(() => vi.useRealTimers());

describe('the offered VM-layer update', () => {
  it.each<[string, Record<string, unknown> | undefined, Partial<Offer> | null]>([
    ['no offer', { vm_layer_update: null }, null],
    ['no detail', undefined, null],
    ['the offered version', { vm_layer_update: { version: '2026.12.2' }, versions: { vm_layer: '2026.12.1' } }, { offer: '2026.12.2', version: '2026.12.2' }],
    ['else the VM layer', { vm_layer_update: {}, versions: { vm_layer: '2026.12.1' } }, { offer: '2026.12.1', version: null }],
    ['else "available"', { vm_layer_update: true }, { offer: 'available', version: null, automatic: true }],
    ['a critical restart, automatic updates off', { vm_layer_update: { critical_message: 'Security fix' }, automatic_updates: false }, { critical: 'Security fix', automatic: false }],
  ])('%s', (_name, detail, expected) => {
    const got = offerOf(detail);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it.each<[string, Record<string, unknown>, { text: string | null } | null]>([
    ['a running workstation', { state: 'READY', repair: {} }, null],
    ['failed without repair information', { state: 'FAILED', status_message: 'Disk lost' }, null],
    ['failed: the status message', { state: 'FAILED', status_message: 'Disk lost', repair: { blocked_reason: null } }, { text: 'Disk lost' }],
    ['failed: the blocked reason first', { state: 'FAILED', status_message: 'Disk lost', repair: { blocked_reason: 'Ask an admin' } }, { text: 'Ask an admin' }],
  ])('repair: %s', (_name, detail, expected) => {
    expect(repairOf(detail)).toEqual(expected);
  });
});

describe('the member’s choices', () => {
  it('drops a choice made for another offer', () => {
    updateWhenIdle('ws', 'Dev box', offer('2026.12.2'));
    expect(titles()).toEqual(['Dev box will update automatically when idle.']);
    expect(choiceFor('ws', offer('2026.12.2'))).toEqual({ choice: 'idle', offer: '2026.12.2' });
    expect(choiceFor('ws', offer('2027.01.1'))).toBeNull();
    expect(reminders.get().reminders).toEqual({});
  });

  it('reminds once when the hour is up, each reminder at its own time', () => {
    const stop = followReminders((id) => (id === 'a' ? 'Dev box' : 'Other box'));
    remindLater('a', offer('v2'));
    expect(reminders.get().reminders.a).toEqual({ choice: 'remind', offer: 'v2', remindAt: 1_000_000 + 3_600_000 });
    vi.advanceTimersByTime(1_800_000);
    remindLater('b', offer('v2'));
    toasts.set({ items: [] });
    vi.advanceTimersByTime(1_799_999);
    expect(titles()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual(['Update still available for Dev box.']);
    expect(toasts.get().items[0]!.body).toBe('Open its workstation icon to restart.');
    expect(Object.keys(reminders.get().reminders)).toEqual(['b']);
    toasts.set({ items: [] });
    vi.advanceTimersByTime(1_800_000);
    expect(titles()).toEqual(['Update still available for Other box.']);
    expect(reminders.get().reminders).toEqual({});
    stop();
  });

  it('shows a reminder that came due while the app was closed once, at start', () => {
    reminders.set({ reminders: { a: { choice: 'remind', offer: 'v2', remindAt: 500_000 }, b: { choice: 'remind', offer: 'v2', remindAt: 900_000 } } });
    const stop = followReminders(() => 'Dev box');
    expect(titles()).toEqual(['Update still available for Dev box.', 'Update still available for Dev box.']);
    toasts.set({ items: [] });
    vi.advanceTimersByTime(10_000_000);
    expect(titles()).toEqual([]);
    stop();
  });
});
