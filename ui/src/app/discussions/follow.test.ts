import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { frames, loadTranscript, resumePoint, restartFromScratch, startFollowing, stopFollowing } from './follow';
import { record } from './records.test';
import { blocksOf, discussionStore, findChat, resetDiscussions, setChats } from './store';

const line = (sequence: number, kind: string, more: Record<string, unknown> = {}) =>
  JSON.stringify({ sequence, time: `2026-12-16T12:00:${String(sequence).padStart(2, '0')}.000Z`, kind, ...more });

const transcript = [line(1, 'message_sent', { text: 'go', message_id: 'm1' }), line(2, 'text', { text: 'one' }), line(3, 'turn_ended', { reason: 'completed' })];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let frameQueue: (() => void)[] = [];
const runFrame = () => {
  const q = frameQueue;
  frameQueue = [];
  for (const fn of q) fn();
};

beforeEach(() => {
  fakeCore.reset();
  stopFollowing();
  resetDiscussions();
  frameQueue = [];
  frames.request = (fn) => void frameQueue.push(fn);
  discussionStore.set({ workstationId: 'w' });
  setChats([record({ workstationId: 'w', live: { allowed: [], loaded: false, host: { queue: [] } } })]);
});
afterEach(() => vi.useRealTimers());

const deliver = (text: string) => fakeCore.emit('host-event:d1', text);
const flushPromises = () => new Promise((r) => setTimeout(r, 0));

describe('loading a transcript', () => {
  it('holds live events: those not above the replay are dropped, sequence 0 applied; then it follows', async () => {
    const lines = deferred<string[]>();
    fakeCore.answer = (command) => (command === 'host_transcript' ? lines.promise : Promise.resolve(null));
    // A follow already running while the transcript loads again.
    await startFollowing('d1');
    const load = loadTranscript('d1');
    await flushPromises();
    deliver(line(2, 'text', { text: 'late copy' }));
    deliver(line(0, 'notice_kind_unknown_to_nobody'));
    deliver(line(0, 'thinking', { text: 'unnumbered' }));
    deliver(line(4, 'text', { text: 'new' }));
    lines.resolve(transcript);
    await load;
    const texts = blocksOf('d1').map((b) => ('text' in b ? b.text : b.type));
    expect(texts).toEqual(['go', 'one', 'turn_end', 'unnumbered', 'new']);
    expect(resumePoint('d1')).toBe(4);
    expect(findChat('d1')!.live!.host!.blocksBeforeHost).toBe(0);
  });

  it('three deltas in one frame make one block update with their texts joined', async () => {
    fakeCore.answer = (command) => Promise.resolve(command === 'host_transcript' ? [] : null);
    await loadTranscript('d1');
    await flushPromises();
    let updates = 0;
    const stop = discussionStore.subscribe(() => updates++);
    for (const [i, text] of ['a', 'b', 'c'].entries()) deliver(line(i + 1, 'text_delta', { text }));
    expect(blocksOf('d1')).toEqual([]);
    updates = 0;
    runFrame();
    stop();
    expect(blocksOf('d1').filter((b) => b.type === 'text')).toEqual([{ type: 'text', text: 'abc', isStreaming: true }]);
    expect(resumePoint('d1')).toBe(3);
    expect(updates).toBeLessThanOrEqual(3);
    // Any other event applies what is held first.
    deliver(line(4, 'text_delta', { text: 'd' }));
    deliver(line(5, 'text', { text: 'final' }));
    expect(blocksOf('d1').filter((b) => b.type === 'text')).toEqual([{ type: 'text', text: 'final', isStreaming: false }]);
  });

  it('resume_ahead cuts back to the blocks from before the host and loads again', async () => {
    fakeCore.answer = (command) => Promise.resolve(command === 'host_transcript' ? transcript : null);
    await loadTranscript('d1');
    await flushPromises();
    expect(fakeCore.commands('host_follow_start').map((c) => c.args)).toEqual([{ workstationId: 'w', discussionId: 'd1', after: 3 }]);
    deliver(JSON.stringify({ error: { code: 'resume_ahead', message: 'Ahead.' } }));
    await vi.waitFor(() => expect(fakeCore.commands('host_follow_start')).toHaveLength(2));
    expect(fakeCore.commands('host_follow_stop')).toHaveLength(1);
    expect(blocksOf('d1').map((b) => b.type)).toEqual(['user', 'text', 'turn_end']);
    await restartFromScratch('d1');
    expect(blocksOf('d1')).toHaveLength(3);
  });
});

describe('following', () => {
  it('retries after 1, 2, 4 … seconds up to 30, and a delivered event resets the delay', async () => {
    vi.useFakeTimers();
    fakeCore.answer = () => Promise.reject({ code: 'unreachable', message: 'Down.' });
    await startFollowing('d1');
    const starts = () => fakeCore.commands('host_follow_start').length;
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = starts();
      let waited = 0;
      while (starts() === before) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
    expect(findChat('d1')!.live!.host!.error).toBe('Down.');
    // Once a start goes through, an event resets the delay and clears the error.
    fakeCore.answer = () => Promise.resolve(null);
    await vi.advanceTimersByTimeAsync(30_000);
    deliver(line(1, 'turn_started'));
    expect(findChat('d1')!.live!.host!.error).toBeUndefined();
    fakeCore.emit('host-follow-end:d1', null);
    const before = starts();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(starts()).toBe(before + 1);
  });
});
