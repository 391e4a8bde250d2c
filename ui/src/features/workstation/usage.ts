// The workstation's resources as the page shows them: the metrics cards and the usage history's chart, whose
// samples further apart than 1.5 steps start a new line segment.
import { z } from 'zod';

export const usageRanges = ['1h', '24h', '7d'] as const;
export type UsageRange = (typeof usageRanges)[number];
export const warnPercent = 70;
export const metricsEveryMs = 20_000;

export const metricsSchema = z.object({
  load1: z.number(),
  memory_total_mib: z.number(),
  memory_available_mib: z.number(),
  disk_total_gib: z.number(),
  disk_free_gib: z.number(),
});
export type Metrics = z.infer<typeof metricsSchema>;

export const usageSchema = z.object({
  step_seconds: z.number().positive(),
  samples: z.array(z.object({ at: z.string(), cpu_percent: z.number(), memory_percent: z.number(), disk_percent: z.number() })),
});
export type Usage = z.infer<typeof usageSchema>;
export type Sample = { at: number; cpu: number; memory: number; disk: number };

const round1 = (n: number) => Math.round(n * 10) / 10;
const percent = (part: number, whole: number) => (whole > 0 ? Math.round((part / whole) * 100) : 0);

export function cards(m: Metrics | undefined, cpus: number | null, memoryGib: number | null, diskGib: number | null) {
  const memTotal = m ? m.memory_total_mib / 1024 : memoryGib;
  return {
    cpu: m && cpus ? `${Math.min(100, Math.round((m.load1 / cpus) * 100))}% of ${cpus} CPU` : cpus !== null ? `${cpus} CPU` : null,
    memory: m
      ? `${percent(m.memory_total_mib - m.memory_available_mib, m.memory_total_mib)}% · ${round1((m.memory_total_mib - m.memory_available_mib) / 1024)} / ${round1(memTotal!)} GiB`
      : memoryGib !== null
        ? `${memoryGib} GiB`
        : null,
    disk: m
      ? `${percent(m.disk_total_gib - m.disk_free_gib, m.disk_total_gib)}% · ${round1(m.disk_total_gib - m.disk_free_gib)} / ${round1(m.disk_total_gib)} GiB`
      : diskGib !== null
        ? `${diskGib} GiB`
        : null,
    diskPercent: m ? percent(m.disk_total_gib - m.disk_free_gib, m.disk_total_gib) : null,
  };
}

export function samplesOf(u: Usage): Sample[] {
  return u.samples
    .map((s) => ({ at: Date.parse(s.at), cpu: s.cpu_percent, memory: s.memory_percent, disk: s.disk_percent }))
    .filter((s) => !Number.isNaN(s.at))
    .sort((a, b) => a.at - b.at);
}

// The samples as line segments: a gap of more than 1.5 steps between two samples breaks the line.
export function segments(samples: readonly Sample[], stepMs: number): Sample[][] {
  const out: Sample[][] = [];
  for (const s of samples) {
    const last = out.at(-1);
    const prev = last?.at(-1);
    if (!last || !prev || s.at - prev.at > 1.5 * stepMs) out.push([s]);
    else last.push(s);
  }
  return out;
}

// The 95th percentile (nearest rank) of the values.
export function p95(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(0.95 * sorted.length) - 1)]!;
}

export function nearest(samples: readonly Sample[], at: number): Sample | null {
  let best: Sample | null = null;
  for (const s of samples) if (!best || Math.abs(s.at - at) < Math.abs(best.at - at)) best = s;
  return best;
}
