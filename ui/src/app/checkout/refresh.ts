import { useEffect, useMemo, useRef } from 'react';

import { invalidateCheckout } from './queries';

// Refreshing a discussion's explorer reads at most once per interval: a request after a quiet interval runs at
// once, later ones fold into one run at the end of the interval.
export const refreshIntervalMs = 2000;

export type Clock = { now: () => number; later: (fn: () => void, ms: number) => void };
const realClock: Clock = { now: () => Date.now(), later: (fn, ms) => void setTimeout(fn, ms) };

export function throttled(run: () => void, intervalMs = refreshIntervalMs, clock: Clock = realClock): () => void {
  let last = -Infinity;
  let pending = false;
  const fire = () => {
    last = clock.now();
    run();
  };
  return () => {
    if (pending) return;
    const wait = last + intervalMs - clock.now();
    if (wait <= 0) {
      fire();
      return;
    }
    pending = true;
    clock.later(() => {
      pending = false;
      fire();
    }, wait);
  };
}

// Reads a discussion's explorer queries again whenever its checkout summary or its count of finished tool calls
// changes (the agent may have changed files), through one throttle per mounted caller.
export function useCheckoutRefresh(c: { workstationId: string; discussionId: string; summary: string; finishedTools: number } | null): void {
  const target = useRef(c);
  target.current = c;
  const refresh = useMemo(() => throttled(() => target.current && void invalidateCheckout(target.current)), []);
  const first = useRef(true);
  const key = c ? `${c.workstationId}\n${c.discussionId}\n${c.summary}\n${c.finishedTools}` : null;
  useEffect(() => {
    if (key === null) return;
    // The first sight of a checkout is its first read, not a change.
    if (first.current) {
      first.current = false;
      return;
    }
    refresh();
  }, [key, refresh]);
}
