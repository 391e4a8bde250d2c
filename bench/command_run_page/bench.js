// Counts the bytes a command run's output events carry until its exit event, each run after one of OpenSSH's, then
// reports the best rate from the command_run call to the last output event.
const core = window.__core;
core.invoke('window.show');

// The bytes a standard base64 text decodes to, without decoding it.
const decoded = (text) => (text.length / 4) * 3 - (text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0);

async function once(id) {
  let bytes = 0;
  let events = 0;
  let last = 0;
  let status;
  const ended = new Promise((resolve) => {
    core.listen(`command-exit:${id}`, (e) => { status = e.payload; resolve(); });
  });
  core.listen(`command-output:${id}`, (e) => { bytes += decoded(e.payload); events += 1; last = performance.now(); });
  const t0 = performance.now();
  await core.invoke('bench.run', { id });
  await ended;
  return { bytes, events, status, seconds: (last - t0) / 1000 };
}

requestAnimationFrame(() => requestAnimationFrame(async () => {
  const runs = Number(new URLSearchParams(location.search).get('runs')) || 5;
  await once('warm');  // dials the connection: left out of the figures
  let best;
  for (let r = 0; r < runs; r += 1) {
    await core.invoke('bench.openssh');  // OpenSSH's turn, between ours
    const got = await once(`bench-${r}`);
    if (!best || got.seconds < best.seconds) best = got;
  }
  await core.invoke('bench.report', best);
}));
