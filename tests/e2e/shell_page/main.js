// Calls the commands the end-to-end test checks and reports every answer on the console, one JSON line each.
const core = window.__core;
const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
const report = (tag, value) => console.log(tag + ' ' + JSON.stringify(value));

core.listen('deep-link://new-url', (e) => report('EVENT', { event: e.event, payload: e.payload }));

(async () => {
  await core.invoke('window.show');
  const out = {};
  out.app_config = await settle(core.invoke('app_config'));
  out.app_config_extra = await settle(core.invoke('app_config', { extra: 1 }));
  out.unknown = await settle(core.invoke('App_config'));
  out.bad_args = await settle(core.invoke('set_update_ready', { isReady: 'x' }));
  out.missing_key = await settle(core.invoke('set_update_ready', {}));
  out.ready = await settle(core.invoke('set_update_ready', { isReady: false, other: 1 }));
  out.bytes_for_keys = await settle(core.invoke('terminal_write', new Uint8Array([1, 2, 3])));
  out.raw_body = await settle(core.invoke('api_upload', new Uint8Array([1, 2, 3]), { headers: { 'x-api-path': '/v1/x' } }));
  out.not_landed = await settle(core.invoke('editor_setup'));
  out.releases = await settle(core.invoke('desktop_releases'));
  out.version = await settle(core.invoke('app.version'));
  out.web_window = await settle(core.invoke('window.create', { label: 'web-probe', url: 'probe.html', title: 'probe', visible: true }));
  out.navigate_away = await (async () => {
    return location.origin;
  })();
  report('REPORT', out);
})();
