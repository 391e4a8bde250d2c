import { afterEach, describe, expect, it } from 'vitest';

import { fakeCore } from '../../test/fake-host';
import { contextShare, fetchRecorded, readRecorded, triggerOf, windowRows } from './usage';

const now = Date.parse('2026-12-17T08:00:00Z');
const inMinutes = (m: number) => new Date(now + m * 60_000).toISOString();

describe('the trigger', () => {
  const five = windowRows([{ used_percent: 92, window_minutes: 300, resets_at: inMinutes(125) }], now);
  const week = windowRows([{ used_percent: 12, window_minutes: 10080, resets_at: null }], now);
  it.each([
    ['nothing known', null, [], null, 'Account usage'],
    ['the context alone', contextShare({ usedTokens: 50_000, windowTokens: 200_000 }), [], 25, 'Context 25.0% used'],
    ['a window above the context comes first', contextShare({ usedTokens: 50_000, windowTokens: 200_000 }), five, 92, '5-hour limit 92% used, resets in 2h 5m · Context 25.0% used'],
    ['the context above a window comes first', contextShare({ usedTokens: 150_000, windowTokens: 200_000 }), week, 75, 'Context 75.0% used · Weekly limit 12% used'],
    ['a window whose reset has passed counts as unused', null, windowRows([{ used_percent: 100, window_minutes: 60, resets_at: inMinutes(-1) }], now), 0, '1-hour limit 0% used'],
  ])('%s', (_name, context, windows, percent, tooltip) => {
    expect(triggerOf(context, windows)).toEqual({ percent, tooltip });
  });

  it('a context without a window size is no share', () => {
    expect(contextShare({ usedTokens: 10, windowTokens: 0 })).toBeNull();
  });
});

describe('recorded usage', () => {
  afterEach(() => fakeCore.reset());

  it.each([
    ['an empty list is none yet', { usage: [] }, { kind: 'none_yet' }],
    ['a run without the list is none yet', { discussion_id: 'd1' }, { kind: 'none_yet' }],
    [
      'entries are summed',
      { usage: [{ input_tokens: 100, output_tokens: 20, cache_read_tokens: 5 }, { input_tokens: 50, reasoning_tokens: 3 }] },
      { kind: 'recorded', entries: 2, inputTokens: 155, outputTokens: 23 },
    ],
  ])('%s', (_name, answer, want) => expect(readRecorded(answer)).toEqual(want));

  it('refuses an answer it cannot read', () => {
    expect(() => readRecorded({ usage: 'lots' })).toThrow("Couldn't load recorded usage");
  });

  it('a 404 is not recorded; another failure stays a failure', async () => {
    const answer = (status: number) => () =>
      Promise.resolve({ status, body: { error: { code: 'not_found', message: 'No run is recorded.' } }, organization: null });
    fakeCore.answer = answer(404);
    await expect(fetchRecorded('wsp', 'd1')).resolves.toEqual({ kind: 'not_recorded' });
    fakeCore.answer = answer(500);
    await expect(fetchRecorded('wsp', 'd1')).rejects.toMatchObject({ status: 500 });
    expect(fakeCore.commands('api')[0]!.args).toMatchObject({ method: 'GET', path: '/v1/workspaces/wsp/discussions/d1/run' });
  });
});
