// Runs in a browser window ("web-"): it must find no bridge at all, even on a page of the embedded origin.
const handlers = window.webkit && window.webkit.messageHandlers;
const result = {
  core: typeof window.__core,
  handler: handlers ? typeof handlers.__quarn_ipc : 'undefined',
};
fetch('ipc://localhost/app_config', { method: 'POST', body: new Uint8Array([1]) })
  .then((r) => r.text().then((t) => ({ status: r.status, body: t })), (e) => ({ error: String(e) }))
  .then((ipc) => console.log('PROBE ' + JSON.stringify({ ...result, ipc })));
