// Shows the window, reports the first frame, then measures command round trips and event throughput.
const core = window.__core;
const percentile = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
core.invoke('window.show');
requestAnimationFrame(() => requestAnimationFrame(async () => {
  await core.invoke('bench.frame');
  await new Promise((r) => setTimeout(r, 2500));  // memory is read meanwhile, at rest
  const rtt = [];
  for (let i = 0; i < 200; i++) await core.invoke('app_config');  // warm-up
  // The page's clock is coarsened to 1 ms: time batches of 20 sequential calls, each giving the mean of its calls.
  for (let b = 0; b < 150; b++) {
    const t = performance.now();
    for (let i = 0; i < 20; i++) await core.invoke('app_config');
    rtt.push(((performance.now() - t) * 1000) / 20);
  }
  const n = 20000;
  let got = 0;
  let inOrder = true;
  const done = new Promise((resolve) => {
    core.listen('bench', (e) => {
      if (e.payload.i !== got) inOrder = false;
      if (++got === n) resolve(performance.now());
    });
  });
  await new Promise((r) => setTimeout(r, 50));
  const t0 = performance.now();
  await core.invoke('bench.emit', { n, size: 1024 });
  const t1 = await done;
  await core.invoke('bench.report', {
    rtt_p50_us: percentile(rtt, 0.5), rtt_p99_us: percentile(rtt, 0.99),
    events_per_s: Math.round(n / ((t1 - t0) / 1000)), events_in_order: inOrder,
  });
}));
