// Performance telemetry of a desktop page: start-up time, stalls, input delay, cache use, footprint, policy
// refusals and render bursts.
import type { QueryClient } from '@tanstack/react-query';

import { recordUiEvent } from '../core/telemetry';
import { normaliseArea } from './area';

// What the page is showing, for the stall reports; set by the shell once routes exist.
export type RouteInfo = { area: string; code?: string };
let currentRoute: () => RouteInfo = () => ({ area: 'overview' });
export function setRouteReader(read: () => RouteInfo): void {
  currentRoute = read;
}

// Display blocks of all discussions, for the footprint; set by the discussion store.
let transcriptBlocks: () => number = () => 0;
export function setTranscriptBlockCounter(count: () => number): void {
  transcriptBlocks = count;
}

// The 95th percentile (nearest rank) of the samples.
export function percentile95(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil(sorted.length * 0.95) - 1)] ?? 0;
}

// The area of a query key: its third element, or its fifth when the third is "chat".
export function cacheArea(queryKey: readonly unknown[]): string | null {
  const third = queryKey[2];
  const area = third === 'chat' ? queryKey[4] : third;
  return typeof area === 'string' ? normaliseArea(area) : null;
}

// Counts renders of a top-level view in windows of 1 s; more than 30 in one window is a burst, reported at most
// once per 30 s per area.
const bursts = new Map<string, { windowStart: number; count: number; lastReport: number }>();
export function countRender(area: 'shell' | 'sidebar' | 'tabs' | 'panel', now = performance.now()): void {
  let b = bursts.get(area);
  if (!b) {
    b = { windowStart: now, count: 0, lastReport: -Infinity };
    bursts.set(area, b);
  }
  if (now - b.windowStart >= 1000) {
    b.windowStart = now;
    b.count = 0;
  }
  b.count += 1;
  if (b.count === 31 && now - b.lastReport >= 30_000) {
    b.lastReport = now;
    recordUiEvent({ kind: 'render_burst', area, count: b.count });
  }
}

// How long the stall timer keeps running after the last input or fetch.
export const stallWatchQuietMs = 3_000;

export function startPerformanceTelemetry(queryClient: QueryClient): void {
  // started: the second animation frame after the main script started.
  requestAnimationFrame(() =>
    requestAnimationFrame((time) => recordUiEvent({ kind: 'started', duration_ms: Math.round(time) })),
  );

  // ui_stall: a 100 ms timer measuring its own lateness while the page is visible and in use. It runs from any
  // input, fetch or return to the page until 3 s pass without one, so that a window at rest wakes for nothing.
  let expected = 0;
  let longest = 0;
  let lastStallReport = -Infinity;
  let lastActivity = -Infinity;
  let stallTimer: ReturnType<typeof setInterval> | null = null;
  const stopStallWatch = () => {
    if (stallTimer !== null) clearInterval(stallTimer);
    stallTimer = null;
  };
  const tick = () => {
    const now = performance.now();
    const late = now - expected;
    expected = now + 100;
    if (document.visibilityState !== 'visible') {
      stopStallWatch();
      return;
    }
    if (late >= 200) longest = Math.max(longest, late);
    if (longest > 0 && now - lastStallReport >= 10_000) {
      const route = currentRoute();
      const event: Parameters<typeof recordUiEvent>[0] = {
        kind: 'ui_stall',
        duration_ms: Math.round(longest),
        area: normaliseArea(route.area),
      };
      if (route.code) event.code = route.code;
      recordUiEvent(event);
      lastStallReport = now;
      longest = 0;
    }
    if (now - lastActivity >= stallWatchQuietMs) stopStallWatch();
  };
  const watchStalls = () => {
    lastActivity = performance.now();
    if (stallTimer !== null || document.visibilityState !== 'visible') return;
    expected = lastActivity + 100;
    stallTimer = setInterval(tick, 100);
  };
  for (const event of ['keydown', 'pointerdown', 'wheel', 'visibilitychange'])
    document.addEventListener(event, watchStalls, { capture: true, passive: true });
  queryClient.getQueryCache().subscribe((event) => {
    if (event.type === 'updated' && event.action.type === 'fetch') watchStalls();
  });
  watchStalls();

  // input_delay: key press to the next frame; the 95th percentile every 60 s with at least 10 samples.
  let delays: number[] = [];
  document.addEventListener(
    'keydown',
    () => {
      const pressed = performance.now();
      requestAnimationFrame(() => delays.push(performance.now() - pressed));
    },
    { capture: true },
  );
  setInterval(() => {
    if (delays.length >= 10) {
      recordUiEvent({
        kind: 'input_delay',
        duration_ms: Math.round(percentile95(delays)),
        area: normaliseArea(currentRoute().area),
        count: delays.length,
      });
    }
    delays = [];
  }, 60_000);

  // cache_use: fetches started and observers added per area, every 5 min.
  const fetches = new Map<string, number>();
  const reads = new Map<string, number>();
  const bump = (m: Map<string, number>, area: string | null) => {
    if (area) m.set(area, (m.get(area) ?? 0) + 1);
  };
  queryClient.getQueryCache().subscribe((event) => {
    const area = cacheArea(event.query.queryKey);
    if (event.type === 'observerAdded') bump(reads, area);
    if (event.type === 'updated' && event.action.type === 'fetch') bump(fetches, area);
  });
  setInterval(() => {
    for (const [area, count] of fetches) {
      recordUiEvent({ kind: 'cache_use', area, code: 'fetch', count });
      recordUiEvent({ kind: 'cache_use', area, code: 'read', count: reads.get(area) ?? 0 });
    }
    fetches.clear();
    reads.clear();
  }, 300_000);

  // footprint: 60 s after start, then every 10 min.
  const footprint = () => {
    recordUiEvent({ kind: 'footprint', code: 'dom_nodes', count: document.getElementsByTagName('*').length });
    recordUiEvent({ kind: 'footprint', code: 'cached_queries', count: queryClient.getQueryCache().getAll().length });
    recordUiEvent({ kind: 'footprint', code: 'transcript_blocks', count: transcriptBlocks() });
  };
  setTimeout(() => {
    footprint();
    setInterval(footprint, 600_000);
  }, 60_000);

  // security_refusal: a content-policy violation, at most once per 60 s.
  let lastRefusal = -Infinity;
  document.addEventListener('securitypolicyviolation', () => {
    const now = performance.now();
    if (now - lastRefusal < 60_000) return;
    lastRefusal = now;
    recordUiEvent({ kind: 'security_refusal', code: 'content_policy' });
  });
}
