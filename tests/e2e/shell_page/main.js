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
  out.releases = await settle(core.invoke('desktop_releases'));
  out.version = await settle(core.invoke('app.version'));
  out.web_window = await settle(core.invoke('window.create', { label: 'web-probe', url: 'probe.html', title: 'probe', visible: true }));
  // Documents far deeper than the reader's limit, through each door: refused with a reason, and the app lives on.
  // JSON.stringify gives up long before such depths, so the message goes as text over the bridge's own call event,
  // as any script of the page could send it.
  const deepText = '['.repeat(200000) + ']'.repeat(200000);
  const text = (v) => (typeof v === 'string' ? v : JSON.stringify(v)).slice(0, 200);
  const brief = (p) => p.then((ok) => ({ ok: text(ok) }), (err) => ({ err: text(err) }));
  let calls = 0;
  const send = (message) => new Promise((resolve) => {
    const id = 'deep-' + ++calls;
    const answered = (e) => {
      if (!e.detail.startsWith(id + '\n')) return;
      document.removeEventListener('__quarn_answer', answered);
      resolve(JSON.parse(e.detail.slice(id.length + 1)));
    };
    document.addEventListener('__quarn_answer', answered);
    document.dispatchEvent(new CustomEvent('__quarn_call', { detail: id + '\n' + message }));
  });
  const sent = (message) => brief(send(message).then((e) => (e.ok ? e.v : Promise.reject(e.v))));
  out.deep = {
    within_limit: await sent('{"cmd":"event.emit","args":{"event":"deep","payload":' + '['.repeat(100) + ']'.repeat(100) + '}}'),
    args: await sent('{"cmd":"app_config","args":' + deepText + '}'),
    event: await sent('{"cmd":"event.emit","args":{"event":"deep","payload":' + deepText + '}}'),
    event_to: await sent('{"cmd":"event.emit_to","args":{"label":"main","event":"deep","payload":' + deepText + '}}'),
    body: await brief(core.invoke('terminal_write', new TextEncoder().encode(deepText))),
    header: await brief(core.invoke('api_upload', new Uint8Array([1]), { headers: { 'x-api-path': deepText } })),
  };
  out.after_deep = await settle(core.invoke('app.version'));
  out.navigate_away = await (async () => {
    return location.origin;
  })();
  report('REPORT', out);
})();
