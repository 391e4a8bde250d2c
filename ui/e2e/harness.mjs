// What the session and window checks share: a browser per file and a context per test, waiting, a scripted fake
// service behind the core's `api` command, and the framework's windows played by pages of one context with a
// Node-side event bus.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, openContext, serveDist } from './fake-core.mjs';

// The built interface the checks load, and where their screenshots go.
export const dist = resolve(process.env.QUARN_UI_DIST || new URL('../dist', import.meta.url).pathname);
export const shots = resolve(process.env.QUARN_SHOT_DIR || join(dist, '..', 'screenshots'));
mkdirSync(shots, { recursive: true });

// The built interface served for the tests of one file: its `url` is set before the first test.
export function servedDist() {
  const site = { url: '', close: async () => {} };
  before(async () => Object.assign(site, await serveDist(dist)));
  after(async () => site.close());
  return site;
}

// The member, organization and workstation most checks sign in with.
export const acme = { organization_id: 'org_a', name: 'Acme', slug: 'acme', avatar: null, role: 'developer', sso_required: false, sso_organization_id: null };
export const user = { id: 'usr_1', email: 'ada@example.com', name: 'Ada', avatar: null, avatar_is_chosen: true };
export const workstation = { id: 'wst_1', name: 'Ada’s workstation', state: 'READY', ready_at: '2026-12-16T08:00:00Z', cpu: 8, memory_gib: 32, disk_gib: 128, image: 'ubuntu-24.04' };

// The file's browser, started by its first check and closed after its last.
let browser = null;
after(async () => {
  if (browser) await (await browser).close();
});

export async function withBrowser(fn) {
  browser ??= launchBrowser();
  const context = await openContext(await browser);
  try {
    return await fn(context);
  } finally {
    await context.close();
  }
}

// `ms` is a limit against a hang, as Playwright's own in fake-core's launch, not how long the check should take: a
// loaded machine can take long over a screen.
export async function until(check, what, ms = 90_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Opens `url` in `page` with `values` (key to string) already in its local storage, as a page that wrote them and
// reloaded would find them, for one load instead of two. They are written before the interface's scripts run, at
// this load only: a later reload finds what the page itself left.
export async function gotoWithStorage(page, url, values) {
  const seed = await page.addInitScript((entries) => {
    for (const [k, v] of entries) localStorage.setItem(k, v);
  }, Object.entries(values));
  try {
    await page.goto(url);
  } finally {
    await seed.dispose();
  }
}

export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

// The service: `routes` maps "METHOD /path" to a body, or to a function (body, caller) answering a body or
// {status, body}. The organization of an answer is the one the core has open.
export function fakeService(routes) {
  const service = { calls: [], organization: null, routes };
  service.answer = async (args, caller) => {
    const { method, path, body } = args;
    service.calls.push({ method, path, body, label: caller.label });
    const route = service.routes[`${method} ${path}`];
    if (route === undefined)
      return { ok: true, v: { status: 404, body: { error: { code: 'not_found', message: `No ${method} ${path}.` } }, organization: service.organization } };
    const reply = typeof route === 'function' ? await route(body, caller) : route;
    const full = reply && typeof reply === 'object' && 'status' in reply && 'body' in reply ? reply : { status: 200, body: reply };
    return { ok: true, v: { ...full, organization: service.organization } };
  };
  service.paths = (method) => service.calls.filter((c) => !method || c.method === method).map((c) => c.path);
  return service;
}

// Windows of the framework as pages: `main` is the page the test opened first; a window the interface creates is
// a new page with that label. Events emitted by any page reach every page.
export function windowsBus(context, site) {
  const pages = new Map();
  const bus = { pages, destroyed: [], focused: [] };
  const deliver = async (event, payload) => {
    for (const page of [...pages.values()])
      await page.evaluate((batch) => window.__core && window.__core.__deliver(batch), [[event, payload]]).catch(() => {});
  };
  // `stored` is local storage the window finds at its first load.
  bus.open = async (label, url, stored = {}) => {
    const page = await context.newPage();
    if (label !== 'main') await page.addInitScript({ content: `window.__fakeCoreLabel = ${JSON.stringify(label)};` });
    pages.set(label, page);
    page.on('close', () => pages.delete(label));
    await gotoWithStorage(page, `${site.url}/${url}`, stored);
    return page;
  };
  bus.answers = {
    'window.get_all_windows': () => ({ ok: true, v: [...pages.keys()] }),
    'window.create': async (args) => {
      await bus.open(args.label, args.url);
      return { ok: true, v: null };
    },
    'window.destroy': async (args, caller) => {
      const label = args.label ?? caller.label;
      const page = pages.get(label);
      bus.destroyed.push(label);
      if (page) setTimeout(() => void page.close(), 0);
      return { ok: true, v: null };
    },
    'window.set_focus': (args) => (bus.focused.push(args.label), { ok: true, v: null }),
    'event.emit': (args) => {
      setTimeout(() => void deliver(args.event, args.payload), 0);
      return { ok: true, v: null };
    },
  };
  return bus;
}
