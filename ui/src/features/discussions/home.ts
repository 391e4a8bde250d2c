// What the new-session home's cards show, from the service's answers and the discussion records.
import { queryOptions } from '@tanstack/react-query';

import { callRoute, routes } from '../../api/routes';
import type { z } from 'zod';
import type { activitySchema } from '../../api/routes';

export const homeTexts = {
  activity: 'Activity',
  recentSessions: 'Recent sessions',
  pullRequests: 'Pull requests',
  myWorkstation: 'My workstation',
  aiBudget: 'AI budget',
  thisWeek: 'This week',
  loading: 'Loading…',
  failed: "Couldn't load this card",
  more: (n: number) => `${n} more`,
  sessions: (n: number) => `${n} ${n === 1 ? 'session' : 'sessions'}`,
  openWorkstation: 'Open workstation',
  startWorkstation: 'Start workstation',
  of: 'of',
  thisMonth: 'this month',
  noCap: 'No monthly cap',
  recordedThrough: (d: string) => `Recorded through ${d}`,
  sessionsWeek: 'Sessions',
  mergedWeek: 'Pull requests merged',
  noPullRequests: 'No open pull requests',
  noSessions: 'No sessions yet',
  cpu: 'CPU',
  memory: 'Memory',
  disk: 'Disk',
};

const KEEP_MS = 5 * 60_000;
const REFRESH_MS = 15 * 60_000;
export const homeCadence = { staleTime: KEEP_MS, gcTime: KEEP_MS, refetchInterval: REFRESH_MS };

export const homeQueries = {
  activity: (workspaceId: string) =>
    queryOptions({ queryKey: ['activity', workspaceId, 'me'], queryFn: () => callRoute(routes.activity, [workspaceId], { query: { member: 'me' } }), ...homeCadence }),
  budget: (workspaceId: string) =>
    queryOptions({ queryKey: ['ai-budget', workspaceId], queryFn: () => callRoute(routes.aiBudget, [workspaceId]), ...homeCadence }),
  usage: (workspaceId: string) =>
    queryOptions({ queryKey: ['ai-usage-mine', workspaceId], queryFn: () => callRoute(routes.aiUsageMine, [workspaceId]), ...homeCadence }),
  pullRequests: (workspaceId: string) =>
    queryOptions({
      queryKey: ['pull-requests', workspaceId, 'open'],
      queryFn: () => callRoute(routes.pullRequests, [workspaceId], { query: { state: 'open' } }),
      ...homeCadence,
    }),
  metrics: (workstationId: string) =>
    queryOptions({ queryKey: ['workstation-metrics', workstationId], queryFn: () => callRoute(routes.workstationMetrics, [workstationId]), refetchInterval: 30_000 }),
};

// A meter's level: normal up to 70 percent, high above it, critical above 95.
export function meterLevel(percent: number): 'normal' | 'high' | 'critical' {
  if (percent > 95) return 'critical';
  if (percent > 70) return 'high';
  return 'normal';
}

export const dollars = (n: number) => `$${Math.floor(n).toLocaleString('en-US')}`;

export function budgetLine(spent: number, monthly: number | null): string {
  return monthly === null ? `${dollars(spent)} · ${homeTexts.noCap}` : `${dollars(spent)} ${homeTexts.of} ${dollars(monthly)} ${homeTexts.thisMonth}`;
}

// "+3", "−2" or "+0".
export const change = (now: number, before: number) => (now - before < 0 ? `−${before - now}` : `+${now - before}`);

type Activity = z.infer<typeof activitySchema>;
const DAY = 86_400_000;
const dayOf = (date: string) => Date.parse(`${date}T00:00:00Z`);

// Sessions in the last 7 days against the 7 before, and pull requests merged this week (from Monday) against last.
export function week(activity: Activity, today: number): { sessions: [number, number]; merged: [number, number] } {
  const start = Math.floor(today / DAY) * DAY;
  const weekday = (new Date(start).getUTCDay() + 6) % 7;
  const monday = start - weekday * DAY;
  let s0 = 0, s1 = 0, m0 = 0, m1 = 0;
  for (const d of activity.days) {
    const at = dayOf(d.date);
    const age = (start - at) / DAY;
    if (age >= 0 && age < 7) s0 += d.sessions;
    else if (age >= 7 && age < 14) s1 += d.sessions;
    if (at >= monday && at <= start) m0 += d.pull_requests_merged;
    else if (at >= monday - 7 * DAY && at < monday) m1 += d.pull_requests_merged;
  }
  return { sessions: [s0, s1], merged: [m0, m1] };
}

export function metricsPercents(m: unknown): { cpu: number | null; memory: number | null; disk: number | null } {
  const v = (m ?? {}) as Record<string, unknown>;
  const num = (k: string) => (typeof v[k] === 'number' ? (v[k] as number) : null);
  const pct = (used: number | null, total: number | null) => (used === null || !total ? null : Math.round((used / total) * 100));
  const memTotal = num('memory_total_mib');
  const memFree = num('memory_available_mib');
  const diskTotal = num('disk_total_gib');
  const diskFree = num('disk_free_gib');
  const cpus = num('cpu_count') ?? 4;
  const load = num('load1');
  return {
    cpu: load === null ? null : Math.min(100, Math.round((load / cpus) * 100)),
    memory: memTotal === null || memFree === null ? null : pct(memTotal - memFree, memTotal),
    disk: diskTotal === null || diskFree === null ? null : pct(diskTotal - diskFree, diskTotal),
  };
}
