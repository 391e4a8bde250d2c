// Counts a followed stream's line events until all have come, then reports the rate from the first to the last
// and from the start of the stream (its dial and channel included).
const core = window.__core;
core.invoke('window.show');
requestAnimationFrame(() => requestAnimationFrame(async () => {
  const n = Number(new URLSearchParams(location.search).get('n')) || 200000;
  let got = 0;
  let chars = 0;
  let first = 0;
  const done = new Promise((resolve) => {
    core.listen('host-watch:ws-bench', (e) => {
      if (got === 0) first = performance.now();
      chars += e.payload.length;
      if (++got === n) resolve(performance.now());
    });
  });
  await new Promise((r) => setTimeout(r, 50));
  const t0 = performance.now();
  await core.invoke('bench.stream', { n });
  const t1 = await done;
  await core.invoke('bench.report', {
    lines: got, line_chars: chars / got,
    lines_per_s: Math.round((n - 1) / ((t1 - first) / 1000)),
    lines_per_s_with_start: Math.round(n / ((t1 - t0) / 1000)),
  });
}));
