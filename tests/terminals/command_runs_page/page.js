// Every window listens to one run's events and tells what it got; the main window starts the run through the
// command bridge once every window listens.
const core = window.__core;
let output = '';
let outputs = 0;
await core.listen('command-output:shared', (e) => { output += atob(e.payload); outputs += 1; });
await core.listen('command-exit:shared', (e) => {
  core.invoke('test.seen', { output, outputs, exit: e.payload });
});
if (core.label === 'main') {
  await core.listen('test.go', async (e) => {
    const answer = await core.invoke('command_run', e.payload).then((ok) => ({ ok }), (err) => ({ err }));
    core.invoke('test.answer', answer);
  });
}
core.invoke('test.ready');
