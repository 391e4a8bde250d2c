// The test's hands in window "main": the driver calls `window.preview.call(name, args)` and reads the preview
// events this page heard, in order, from `window.preview.events`; `window.preview.listening` is true once all
// three listeners are registered.
const core = window.__core;
const events = [];
window.preview = {
  events,
  listening: false,
  call: (cmd, args) => core.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err })),
};
Promise.all(['preview-loading', 'preview-picked', 'preview-pick-ended'].map((name) =>
  core.listen(name, (e) => events.push({ event: e.event, payload: e.payload })))).then(() => {
  window.preview.listening = true;
});
core.invoke('window.show');
