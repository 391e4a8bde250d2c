// The desktop integration's end-to-end page: reports every event the test watches and the answers of the commands
// it calls, one console line each ("TAG json"). It acts on the events: a deep link or a pull-request click is taken
// twice (the record, then null); once a link was taken, it sets the quit gate.
const core = window.__core;
const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
const report = (tag, value) => console.log(tag + ' ' + JSON.stringify(value));

const events = ['deep-link', 'pull-request-notification-opened', 'notification-opened', 'quit:requested',
  'menu:open-settings', 'menu:check-for-updates'];

(async () => {
  for (const name of events) await core.listen(name, (e) => report('EVENT', { event: e.event, payload: e.payload }));
  await core.listen('deep-link', async () => {
    const first = await settle(core.invoke('take_deep_link'));
    const second = await settle(core.invoke('take_deep_link'));
    report('TAKE_LINK', [first, second]);
    report('GATE', await settle(core.invoke('set_update_ready', { isReady: true })));
  });
  await core.listen('pull-request-notification-opened', async () => {
    const first = await settle(core.invoke('take_pull_request_notification'));
    const second = await settle(core.invoke('take_pull_request_notification'));
    report('TAKE_PR', [first, second]);
  });
  await core.invoke('window.show');
  report('NOTIFIED', await settle(core.invoke('notify_pull_request', {
    workspaceId: 'wsp_01', repository: 'acme/app', number: 42, title: ' Review requested ', body: 'Fix the build',
    isSilent: false,
  })));
})();
