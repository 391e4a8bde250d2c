import { describe, expect, it } from 'vitest';

import { cards, p95, segments, type Sample } from './usage';

const at = (minutes: number): Sample => ({ at: minutes * 60_000, cpu: minutes, memory: 0, disk: 0 });

describe('chart segments', () => {
  it.each([
    ['evenly spaced samples are one line', [0, 5, 10, 15], [[0, 5, 10, 15]]],
    ['1.5 steps apart still joins', [0, 5, 12.5], [[0, 5, 12.5]]],
    ['more than 1.5 steps breaks the line', [0, 5, 13, 18], [[0, 5], [13, 18]]],
    ['a lone sample after a gap is its own segment', [0, 5, 30], [[0, 5], [30]]],
  ])('%s', (_name, minutes, want) => {
    expect(segments(minutes.map(at), 5 * 60_000).map((s) => s.map((x) => x.at / 60_000))).toEqual(want);
  });
});

describe('cards and stats', () => {
  it('shows percentages with the metrics and the totals without them', () => {
    const m = { load1: 1, memory_total_mib: 16384, memory_available_mib: 11264, disk_total_gib: 64, disk_free_gib: 12 };
    expect(cards(m, 4, 16, 64)).toEqual({ cpu: '25% of 4 CPU', memory: '31% · 5 / 16 GiB', disk: '81% · 52 / 64 GiB', diskPercent: 81 });
    expect(cards(undefined, 4, 16, 64)).toEqual({ cpu: '4 CPU', memory: '16 GiB', disk: '64 GiB', diskPercent: null });
  });

  it('p95 takes the nearest rank', () => {
    expect(p95(Array.from({ length: 20 }, (_, i) => i + 1))).toBe(19);
    expect(p95([])).toBe(0);
  });
});
