// The built interface starting in Chromium against the fake core.
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installFakeCore } from './fake-core.mjs';
import { servedDist, shots, until, withBrowser } from './harness.mjs';

const site = servedDist();

test('the main window starts, shows itself once its first screen is drawn, and reports its start', async () =>
  withBrowser(async (context) => {
    const core = await installFakeCore(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${site.url}/index.html`);
    // No stored session: the first screen the member can act on is the sign-in screen.
    await page.getByTestId('sign-in').waitFor();
    await until(() => core.commands('window.show').length > 0, 'window.show');
    await until(() => core.commands('telemetry_event').some((c) => c.args.request.kind === 'started'), 'started');
    await page.waitForTimeout(300);
    assert.deepEqual(core.commands('window.show').map((c) => c.args), [{}]);
    assert.deepEqual(core.commands('window.set_theme').map((c) => c.args), [{ theme: null }]);
    const started = core.commands('telemetry_event').find((c) => c.args.request.kind === 'started').args.request;
    assert.ok(Number.isInteger(started.duration_ms) && started.duration_ms >= 0);
    // The focus of the page follows the window's focus events.
    assert.ok(core.commands('event.listen').some((c) => c.args.event === 'window:focus-changed'));
    assert.equal(await page.getAttribute('html', 'data-input'), 'pointer');
    await page.keyboard.press('Tab');
    assert.equal(await page.getAttribute('html', 'data-input'), 'keyboard');
    await page.mouse.click(5, 5);
    assert.equal(await page.getAttribute('html', 'data-input'), 'pointer');
    assert.deepEqual(core.problems, []);
    assert.deepEqual(errors, []);
    await page.screenshot({ path: join(shots, 'startup-main.png') });
  }));

test('the start-up script paints the saved scheme before the main script runs', async () =>
  withBrowser(async (context) => {
    await installFakeCore(context);
    const page = await context.newPage();
    await page.route('**/assets/*.js', (route) => route.abort());
    const cases = [
      [null, 'dark', 'rgb(9, 9, 11)'],
      [JSON.stringify({ scheme: 'light' }), 'light', 'rgb(241, 241, 243)'],
      ['not json', 'dark', 'rgb(9, 9, 11)'],
      [JSON.stringify({ scheme: 'light', material: 'solid', css: 'background-color: rgb(1, 2, 3); --x: 1' }), 'light', 'rgb(1, 2, 3)'],
      [JSON.stringify({ scheme: 'dark', material: 'glass', css: 'color-scheme: dark' }), 'dark', 'rgb(9, 9, 11)'],
    ];
    await page.goto(`${site.url}/index.html`);
    for (const [saved, scheme, background] of cases) {
      await page.evaluate((v) => (v === null ? localStorage.removeItem('quarn:appearance-css') : localStorage.setItem('quarn:appearance-css', v)), saved);
      await page.reload();
      assert.equal(await page.getAttribute('html', 'data-scheme'), scheme, String(saved));
      const painted = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      assert.equal(painted, background, String(saved));
      if (scheme === 'light' && !saved.includes('solid')) await page.screenshot({ path: join(shots, 'startup-colours-light.png') });
    }
  }));

test('a plain browser page calls no command', async () =>
  withBrowser(async (context) => {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${site.url}/index.html?window=main`);
    await page.getByText('Sign-in is available in the QuarnOS desktop app.').waitFor();
    assert.equal(await page.evaluate(() => typeof window.__core), 'undefined');
    await page.waitForTimeout(300);
    assert.deepEqual(errors, []);
  }));

// What the member sees at each step of a boot, and that a window at rest runs no animation or timer.
const animations = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

test('signed out, the app shows the sign-in screen and nothing moves at rest', async () =>
  withBrowser(async (context) => {
    const core = await installFakeCore(context);
    // Counts the timer callbacks the page runs, to show that none wakes it at rest.
    await context.addInitScript({ content: `(() => {
      window.__timerRuns = 0;
      for (const name of ['setTimeout', 'setInterval']) {
        const original = window[name];
        window[name] = (fn, ...rest) => original((...args) => { window.__timerRuns++; return typeof fn === 'function' ? fn(...args) : undefined; }, ...rest);
      }
    })();` });
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.getByRole('heading', { name: 'Sign in to QuarnOS' }).waitFor();
    await page.getByRole('button', { name: 'Continue with browser' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await animations(page), 0);
    assert.equal(await page.locator('.spinner').count(), 0);
    // No service call for a member without a session, and no timer asks again.
    assert.deepEqual(core.commands('api'), []);
    // Past the few seconds in which start-up timers may still run, the page's main thread at rest: no timer runs,
    // and it is busy for under 1% of a core.
    await page.waitForTimeout(3500);
    const calls = core.calls.length;
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
    const runsBefore = await page.evaluate(() => window.__timerRuns);
    // Task times are wall-clock: on a loaded machine a window can only come out longer, never shorter, so the
    // quietest of three windows is the page's own figure.
    let used = Infinity;
    for (let i = 0; i < 3 && used >= 0.02; i++) {
      const before = await busy();
      await page.waitForTimeout(2000);
      used = Math.min(used, (await busy()) - before);
    }
    assert.equal(await page.evaluate(() => window.__timerRuns), runsBefore, 'timer callbacks at rest');
    assert.ok(used < 0.02, `the page at rest kept the main thread busy for ${used.toFixed(3)} s of 2 s`);
    assert.equal(core.calls.length, calls);
    assert.deepEqual(core.problems, []);
    await page.screenshot({ path: join(shots, 'boot-signed-out.png') });
  }));

test('offline, the start screen shows the notice and Retry without a spinner', async () =>
  withBrowser(async (context) => {
    const offline = { ok: false, v: { kind: 'offline', message: 'QuarnOS is unreachable. Check your connection.' } };
    const core = await installFakeCore(context, {
      answers: {
        auth_restore: { signed_in: true, reconnecting: false, method: 'browser', user: null },
        api: () => offline,
        set_organization: 0,
      },
    });
    const page = await context.newPage();
    await page.goto(`${site.url}/index.html`);
    await page.getByText('QuarnOS is unreachable. Check your connection.').waitFor();
    await page.getByRole('button', { name: 'Retry' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await animations(page), 0);
    const before = core.commands('app_config').length;
    await page.getByRole('button', { name: 'Retry' }).click();
    await until(() => core.commands('app_config').length > before, 'a new boot');
    assert.deepEqual(core.problems, []);
    await page.screenshot({ path: join(shots, 'boot-offline.png') });
  }));
