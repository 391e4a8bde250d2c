// Runs in a sandboxed frame (origin "null") inside the main window: neither door of the bridge may answer it,
// whether it posts to a message handler it finds, reaches for the top frame's bridge, or fetches the ipc scheme.
const settle = (p) => p.then((ok) => ({ ok: String(ok) }), (err) => ({ err: String(err) }));
const attempt = (fn) => {
  try {
    return settle(Promise.resolve(fn()));
  } catch (e) {
    return Promise.resolve({ err: String(e) });
  }
};
const handlers = window.webkit && window.webkit.messageHandlers;
const call = JSON.stringify({ cmd: 'app.version', args: null });
(async () => {
  const out = { name: window.name, origin: String(self.origin), core: typeof window.__core };
  out.handler = handlers && handlers.__quarn_ipc ? await attempt(() => handlers.__quarn_ipc.postMessage(call)) : 'none';
  out.top_core = await attempt(() => top.__core.invoke('app.version'));
  out.ipc = await fetch('ipc://localhost/bytes', { method: 'POST', body: new Uint8Array([1]) }).then(
    (r) => r.text().then((t) => ({ status: r.status, body: t })),
    (e) => ({ err: String(e) }),
  );
  console.log('FRAME ' + JSON.stringify(out));
})();
