// A fake core for driving the built interface in Chromium: the page gets the same `window.__core` the framework
// injects (label, invoke, listen, event delivery), and every call reaches this Node side, which answers from the
// test's fixtures and refuses what the real core would refuse.
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { chromium } from 'playwright-core';

// A page opened for another window sets `__fakeCoreLabel` in an init script of its own (in either order).
const pageScript = (label) => `(() => {
  const fallbackLabel = ${JSON.stringify(label)};
  const listeners = new Map();
  const post = (cmd, args) => window.__fakeCoreInvoke(JSON.stringify({ cmd, args: args === undefined ? null : args,
    label: window.__fakeCoreLabel || fallbackLabel }))
    .then((text) => { const e = JSON.parse(text); if (e.ok) return e.v; throw e.v; });
  const core = {
    get label() { return window.__fakeCoreLabel || fallbackLabel; },
    invoke(cmd, args, options) {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = Array.from(new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer));
        return post(cmd, { __raw: bytes, __headers: (options && options.headers) || {} });
      }
      return post(cmd, args);
    },
    listen(event, fn) {
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      const entry = { fn };
      set.add(entry);
      const registered = set.size === 1 ? post('event.listen', { event }) : Promise.resolve(null);
      return registered.then(() => () => {
        if (set.delete(entry) && set.size === 0) { listeners.delete(event); return post('event.unlisten', { event }); }
        return null;
      });
    },
    __deliver(batch) {
      for (const [event, payload] of batch)
        for (const { fn } of [...(listeners.get(event) || [])]) { try { fn({ event, payload }); } catch (e) { console.error(e); } }
    },
  };
  Object.defineProperty(window, '__core', { value: Object.freeze(core), writable: false, configurable: false });
})();`;

// The argument keys each command may carry (the dispatcher ignores extra keys, but the interface must not rely on
// that): the core's from its command table (printed by commandgen), and the framework's own.
const coreTable = JSON.parse(readFileSync(new URL('../src/core/generated/commands.json', import.meta.url), 'utf8'));
const commandKeys = {
  'window.show': { keys: [{ name: 'label', optional: true }] },
  'window.set_effects': { keys: [{ name: 'effects', optional: false }] },
  'window.set_theme': { keys: [{ name: 'theme', optional: false }] },
  'window.create': { keys: ['label', 'url', 'title', 'width', 'height', 'minWidth', 'minHeight', 'center', 'decorations',
    'visible', 'titleBarStyle', 'hiddenTitle', 'dragDropEnabled', 'trafficLightPosition'].map((name) => ({ name, optional: false })) },
  'window.destroy': { keys: [{ name: 'label', optional: true }] },
  'window.set_focus': { keys: [{ name: 'label', optional: true }] },
  'window.set_badge_count': { keys: [{ name: 'count', optional: false }] },
  'window.get_all_windows': { keys: [] },
  'event.emit': { keys: [{ name: 'event', optional: false }, { name: 'payload', optional: false }] },
  'event.listen': { keys: [{ name: 'event', optional: false }] },
  'event.unlisten': { keys: [{ name: 'event', optional: false }] },
  'app.version': { keys: [] },
  'updater.check': { keys: [{ name: 'headers', optional: false }] },
  'updater.download': { keys: [] },
  'updater.install': { keys: [{ name: 'restartAfterInstall', optional: false }] },
  ...coreTable,
};
const defaultAnswers = {
  'window.show': null,
  'window.set_effects': null,
  'window.set_theme': null,
  'event.listen': null,
  'event.unlisten': null,
  // One window, the main one, unless a test plays more.
  'window.get_all_windows': ['main'],
  'event.emit': null,
  // The badge and the desktop notifications of discussions and of the workstation.
  'window.set_badge_count': null,
  notify_discussion: null,
  notify_workstation: null,
  telemetry_event: null,
  telemetry_exception: null,
  app_config: { api_url: 'https://api.test.example', dashboard_url: 'https://app.test.example' },
  auth_restore: { signed_in: false, reconnecting: false, method: null, user: null },
  // The main window attaches to a running workstation: the agent's report, as a current release answers it.
  workstation_agent_version: { running: { version: '2.9.0' } },
  // The main window's update service and links: the running version is the newest, no link waits.
  'app.version': '0.108.0',
  'updater.check': null,
  take_deep_link: null,
  desktop_releases: { releases: [] },
};
const telemetryKeys = ['kind', 'workstation_id', 'duration_ms', 'command', 'outcome', 'failure', 'area', 'code', 'count'];

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.webp': 'image/webp', '.png': 'image/png', '.svg': 'image/svg+xml' };

export async function serveDist(dir) {
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`no built interface in ${dir}`);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// The checks run in Chromium's headless shell: the same engine without the full browser's profile services and
// window, which no check looks at; a context and its first load took three times the CPU in the full browser. The
// benchmarks keep the full browser, so that their figures compare with the earlier ones; so does a machine where
// the shell isn't installed.
const headlessShell = '/usr/bin/chromium-headless-shell';
const chromiumOptions = (shell) => ({
  executablePath: process.env.QUARN_CHROMIUM || (shell && existsSync(headlessShell) ? headlessShell : '/usr/bin/chromium'),
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const contextOptions = { viewport: { width: 1280, height: 800 } };
// On a loaded machine (the rig suites run beside these checks) a screen can take longer than Playwright's 30 s.
const limit = 90000;

// A browser whose profile is a folder that outlives it: for the benchmarks, and for checks of local state, which
// ask for the `shell`.
export async function launch(userDataDir, { shell = false } = {}) {
  const context = await chromium.launchPersistentContext(userDataDir, { ...chromiumOptions(shell), ...contextOptions });
  context.setDefaultTimeout(limit);
  return context;
}

// One browser for the checks of a file, each in a context of its own (storage, bindings and scripts apart): starting
// Chromium was a third of a short check's time.
export const launchBrowser = () => chromium.launch(chromiumOptions(true));

export async function openContext(browser) {
  const context = await browser.newContext(contextOptions);
  context.setDefaultTimeout(limit);
  return context;
}

// Installs the fake core in every page of the context. `answers` override the defaults: a value, or a function
// of the arguments (and the calling page's label and page) answering {ok, v} or a promise of it.
export async function installFakeCore(context, { label = 'main', answers = {} } = {}) {
  const core = { calls: [], problems: [] };
  const table = { ...defaultAnswers, ...answers };
  await context.exposeBinding('__fakeCoreInvoke', async (source, text) => {
    const { cmd, args, label } = JSON.parse(text);
    core.calls.push({ command: cmd, args, label });
    const declared = commandKeys[cmd];
    if (!declared) {
      core.problems.push(`unknown command ${cmd}`);
      return JSON.stringify({ ok: false, v: `Command ${cmd} not found` });
    }
    if (!(cmd in table)) {
      core.problems.push(`no answer scripted for ${cmd}`);
      return JSON.stringify({ ok: false, v: `The fake core has no answer for ${cmd}` });
    }
    if (declared.rawBody) {
      if (!args || !Array.isArray(args.__raw)) core.problems.push(`${cmd}: the bytes go in the request body`);
    } else if (args === null || typeof args !== 'object' || Array.isArray(args)) {
      core.problems.push(`${cmd}: arguments must be one object, got ${JSON.stringify(args)}`);
    } else {
      const names = declared.keys.map((k) => k.name);
      for (const k of Object.keys(args)) if (!names.includes(k)) core.problems.push(`${cmd}: unexpected key ${k}`);
      for (const k of declared.keys)
        if (!k.optional && !(k.name in args)) core.problems.push(`${cmd}: missing required key ${k.name}`);
    }
    // The core's readers take a model choice as a record (absent from a start, never null): null is refused
    // with a failure that carries no code, which the interface can only read as an unknown delivery.
    const choice = cmd === 'host_send' ? args?.choice : cmd === 'host_start' ? args?.start?.choice : undefined;
    if (choice === null || (cmd === 'host_send' && choice === undefined)) {
      core.problems.push(`${cmd}: choice ${JSON.stringify(choice)}`);
      return JSON.stringify({ ok: false, v: `invalid args \`${cmd === 'host_send' ? 'choice' : 'start'}\` for command \`${cmd}\`: invalid type: null, expected struct ModelChoice` });
    }
    if (cmd === 'telemetry_event') {
      const r = args?.request;
      if (!r || typeof r.kind !== 'string') core.problems.push(`telemetry_event without a kind: ${text}`);
      else for (const k of Object.keys(r)) if (!telemetryKeys.includes(k)) core.problems.push(`telemetry_event: unexpected key ${k}`);
    }
    const answer = table[cmd];
    return JSON.stringify(typeof answer === 'function' ? await answer(args, { label, page: source.page }) : { ok: true, v: answer });
  });
  await context.addInitScript({ content: pageScript(label) });
  core.commands = (name) => core.calls.filter((c) => c.command === name);
  return core;
}
