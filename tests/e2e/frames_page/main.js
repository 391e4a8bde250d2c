// The top frame calls through both doors; then frames of other origins inside the same view try the same.
const report = (tag, value) => console.log(tag + ' ' + JSON.stringify(value));
const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));

(async () => {
  const core = window.__core;
  report('TOP', {
    message: await settle(core.invoke('app.version')),
    ipc: await settle(core.invoke('bytes', new Uint8Array([1, 2, 3]))),
  });
  const frame = (name, attrs) => {
    const f = document.createElement('iframe');
    f.name = name;
    for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
    document.body.appendChild(f);
  };
  frame('sandboxed', { sandbox: 'allow-scripts', src: 'frame.html' });
  frame('plain', { src: 'nest.html' });  // holds "nested": a sandboxed frame one level further down
})();
