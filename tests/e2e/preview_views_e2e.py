#!/usr/bin/env python3
"""Preview views and the element picker end to end: run inside tests/fixtures/desktop/gui-session.

The app (built with a test page in "main" that calls the commands and keeps the preview events it hears) runs under
WebKitWebDriver. The previews show pages of two loopback HTTPS servers whose certificate a throw-away test
authority issued (the test build trusts it in preview views only). The pages report what they see (the watermark,
their size, what of the bridge they can reach) to the server; clicks and keys are real X input by xdotool; the
app's refusals are its standard-error lines.

Usage: preview_views_e2e.py <preview_host> <screen_shot> <build dir>"""
import http.server
import json
import os
import queue
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_https  # noqa: E402
import webdriver  # noqa: E402

APP, SCREEN_SHOT, BUILD = sys.argv[1], sys.argv[2], sys.argv[3]
GUARD_S = webdriver.GUARD_S
SHOTS = os.path.join(BUILD, "screenshots", "preview_views")
os.makedirs(SHOTS, exist_ok=True)
failures = []
WATERMARK = 'Ada "QA" <b>&amp;</b> \\ confidential'
BOUNDS = {"x": 40, "y": 60, "width": 640, "height": 420}


def check(name, got, want):
    print(f"preview_views_e2e: {name}", file=sys.stderr, flush=True)
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


work = tempfile.mkdtemp(prefix="preview-e2e-")
CA = loopback_https.authority(work)

# ---- the pages ------------------------------------------------------------------------------------------------------
REPORT = """<script>
const report = (what) => fetch('/report', { method: 'POST', body: JSON.stringify(
  Object.assign({ page: location.pathname + location.search, host: location.hostname }, what)) });
const watermark = () => {
  const t = document.querySelector('svg[aria-hidden="true"] text');
  return t ? t.textContent : null;
};
let shown;
new MutationObserver(() => {
  if (watermark() !== shown) { shown = watermark(); report({ watermark: shown }); }
}).observe(document, { childList: true, subtree: true, characterData: true });
window.addEventListener('click', (e) => report({ clicked: e.target.tagName }), true);
window.addEventListener('load', () => report({ loaded: true, size: [innerWidth, innerHeight] }));
</script>"""
STYLE = "<style>body{margin:0;font:16px sans-serif;background:#fff}ul{list-style:none;margin:0;padding:20px}" \
        "#go,.large{position:absolute;left:40px;top:120px;width:200px;height:40px}</style>"
MENU = ('<ul id="menu"><li>Overview</li><li>Logs</li>'
        '<li><button class="btn primary large">Deploy now</button></li></ul>')


def page(body, head=""):
    return f"<!doctype html><html><head><meta charset='utf-8'>{STYLE}{REPORT}{head}</head><body>{body}</body></html>"


PAGES = {
    "/demo": page(MENU + '<a href="/second" style="position:absolute;left:40px;top:260px">second page</a>'
                  "<script>console.error('deploy failed:', { code: 7 });</script>"),
    "/second": page("<h1>second page</h1>"),
    # The page takes the watermark away once; it must come back at once.
    "/strip": page("<h1>strip</h1>", """<script>
let stripped = false, back = false;
new MutationObserver(() => {
  const svg = document.querySelector('svg[aria-hidden="true"]');
  if (!svg) return;
  if (!stripped) { stripped = true; svg.remove(); return; }
  if (!back) { back = true; report({ back: svg.querySelector('text').textContent }); }
}).observe(document, { childList: true, subtree: true });
</script>"""),
    # An emoji across the script's 120th code unit.
    "/emoji": page('<button id="go">' + "a" * 119 + "\U0001F600bbb</button>"),
    # A hostile page: every pick it sends is padded to one byte over the core's limit.
    "/forge": page(MENU, """<script>
const encode = window.encodeURIComponent;
window.encodeURIComponent = (s) => encode(s + ' '.repeat(Math.max(0, 4097 - new TextEncoder().encode(s).length)));
</script>"""),
    # A link to the same page on the other host name of the same server.
    "/hop": None,
    # A frame of another origin on the same host sends a pick of its own.
    "/framed": None,  # made once the second server's port is known
    "/forger": """<!doctype html><script>
location.href = 'quarn-pick://element?d=' + encodeURIComponent(JSON.stringify({ selector: 'forged', text: 'x' }));
fetch('/report', { method: 'POST', body: JSON.stringify({ page: '/forger', forged: true }) });
</script>""",
    "/probe": page("<h1>probe</h1>", """<script>
const outcome = (p) => p.then((r) => 'status ' + r.status, () => 'failed');
(async () => {
  report({ probes: {
    core: typeof window.__core,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__quarn_ipc),
    ipc: await outcome(fetch('ipc://localhost/app_config', { method: 'POST', body: '{}' })),
    asset: await outcome(fetch('app://localhost/index.html')),
  } });
})();
</script>"""),
}
reports = queue.Queue()


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PAGES.get(self.path.split("?")[0])
        if body is None:
            self.send_response(404)
            self.end_headers()
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        reports.put(json.loads(self.rfile.read(n) or b"{}"))
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def log_message(self, *args):
        pass


port, other_port = loopback_https.serve(work, Pages), loopback_https.serve(work, Pages)
PAGES["/framed"] = page(MENU + f'<iframe src="https://127.0.0.1:{other_port}/forger" '
                        'style="position:absolute;left:300px;top:20px;width:100px;height:60px"></iframe>')
at = f"https://127.0.0.1:{port}"
PAGES["/hop"] = page(f'<a href="https://localhost:{port}/demo" style="display:block;position:absolute;left:0;top:0;'
                     'width:400px;height:200px">the same page elsewhere</a>')


received = []


def wait_report(want, what):
    """A report not taken before that has all the keys and values of `want` (None: any value), in any order of
    arrival."""
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        for r in received:
            if not r.get("_taken") and all(k in r and (v is None or r[k] == v) for k, v in want.items()):
                r["_taken"] = True
                return r
        try:
            received.append(reports.get(timeout=0.2))
        except queue.Empty:
            pass
    failures.append(f"no report {what} {want}")
    print(f"preview_views_e2e: no report {what}", file=sys.stderr, flush=True)
    screen("failed-" + what.replace(" ", "-") + ".png")
    return None


# ---- the app under the driver -----------------------------------------------------------------------------------
log_path = os.path.join(work, "app.log")
log = open(log_path, "w")
env = dict(os.environ, QUARN_WEB_CONSOLE="1", QUARN_PREVIEW_TEST_CA=CA, QUARN_API_URL="https://api.test.example/",
           QUARN_DASHBOARD_URL="https://dash.test.example")
driver = webdriver.Driver(env, log, SHOTS, failures)


def app_lines():
    with open(log_path, errors="replace") as f:
        return f.read().splitlines()


def wait_line(text):
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        if any(text in line for line in app_lines()):
            return True
        time.sleep(0.1)
    failures.append(f"no app line {text!r}")
    return False


def call(cmd, args=None):
    script = "const done = arguments[arguments.length - 1]; window.preview.call(arguments[0], arguments[1]).then(done);"
    return driver.call("POST", driver.s("/execute/async"), {"script": script, "args": [cmd, args]})


def events():
    got = driver.run("return window.preview.events.slice()")
    if not isinstance(got, list):
        raise SystemExit(f"the page's events can't be read: {got!r}\n" + "\n".join(app_lines()[-60:]))
    return got


seen = 0


def next_events(until, what, loading=True):
    """The events after those already taken, once `until` holds for them; without "preview-loading" ones unless
    `loading`."""
    global seen
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        got = events()[seen:]
        kept = got if loading else [e for e in got if e["event"] != "preview-loading"]
        if until(kept):
            seen += len(got)
            return kept
        time.sleep(0.05)
    failures.append(f"events for {what}: got {events()[seen:]!r}")
    print(f"preview_views_e2e: no events for {what}", file=sys.stderr, flush=True)
    return []


def loading_settled(got):
    return bool(got) and got[-1] == {"event": "preview-loading", "payload": {"isLoading": False}}


def window_origin():
    """Where the interface's view starts on the screen: the window's place plus what its frame and menu bar take."""
    rect = driver.call("GET", driver.s("/window/rect"))
    frame = driver.run("return [outerWidth - innerWidth, outerHeight - innerHeight]")
    return rect["x"] + frame[0], rect["y"] + frame[1]


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def click_in_preview(x, y):
    ox, oy = window_origin()
    xdotool("mousemove", str(ox + BOUNDS["x"] + x), str(oy + BOUNDS["y"] + y), "click", "1")


def click_to_navigate(x, y, what):
    """Clicks a link in the preview until its navigation starts (a "preview-loading" event): a click that comes
    before the view takes input on a loaded machine is lost, and nothing else would tell."""
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        before = len(events())
        click_in_preview(x, y)
        settle = time.monotonic() + 10
        while time.monotonic() < settle:
            if any(e["event"] == "preview-loading" for e in events()[before:]):
                return True
            time.sleep(0.05)
    failures.append(f"the click on {what} started no navigation")
    return False


def screen(name):
    subprocess.run([SCREEN_SHOT, os.path.join(SHOTS, name)], check=False)


def open_preview(key, url, bounds=BOUNDS):
    return call("preview_view_open", {"key": key, "url": url, "bounds": bounds})


def picked_button():
    return {"event": "preview-picked", "payload": {
        "selector": "ul#menu > li:nth-of-type(3) > button.btn.primary", "text": "Deploy now",
        "errors": ['deploy failed: {"code":7}']}}


ENDED = {"event": "preview-pick-ended", "payload": None}

try:
    driver.launch(APP)
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end and driver.run("return window.preview && window.preview.listening") is not True:
        time.sleep(0.05)

    # Refusals of the address rule change nothing.
    check("http", call("preview_view_open", {"key": "k", "url": "http://127.0.0.1/", "bounds": [0, 0, 1, 1]}),
          {"err": "Only https previews can be shown."})
    check("not a link", open_preview("k", "nope"), {"err": "That preview link isn't valid."})
    check("bad bounds", call("preview_view_open", {"key": "k", "url": at, "bounds": [1, 2]}),
          {"err": "invalid args `bounds` for command `preview_view_open`: "
                  "invalid length 2, expected struct Bounds with 4 elements"})
    check("pick without preview", call("preview_view_pick", {"isPicking": True}), {"err": "No preview is showing."})
    check("reload without preview", call("preview_view_reload"), {"err": "No preview is showing."})

    # Open: the watermark set before shows its literal text; loading true, then false.
    check("watermark", call("preview_view_watermark", {"text": WATERMARK}), {"ok": None})
    check("open", open_preview("k1", at + "/demo?first"), {"ok": None})
    got = next_events(loading_settled, "the first load")
    check("first announcement", got[:1], [{"event": "preview-loading", "payload": {"isLoading": True}}])
    wait_report({"page": "/demo?first", "watermark": WATERMARK}, "of the watermark")
    loaded = wait_report({"page": "/demo?first", "loaded": True}, "of the demo page")
    check("preview size", loaded and loaded["size"], [BOUNDS["width"], BOUNDS["height"]])
    screen("01-open.png")

    # A page that removes the watermark gets it back.
    check("open strip", open_preview("k1", at + "/strip"), {"ok": None})
    wait_report({"page": "/strip", "back": WATERMARK}, "of the watermark put back")
    next_events(loading_settled, "the strip page")

    # From a preview page, nothing of the bridge or the interface's pages is reachable.
    check("open probe", open_preview("k1", at + "/probe"), {"ok": None})
    probes = wait_report({"page": "/probe", "probes": None}, "of the probes")
    check("probes", probes and probes["probes"],
          {"core": "undefined", "handler": "undefined", "ipc": "failed", "asset": "failed"})
    next_events(loading_settled, "the probe page")

    # A second key: the first hides; place answers whether the key has a preview; a hidden preview's loads are quiet.
    check("open second", open_preview("k2", at + "/second", [700, 60, 0, -5]), {"ok": None})
    wait_report({"page": "/second", "loaded": True}, "of the second key")
    next_events(loading_settled, "the second key")
    check("place unknown", call("preview_view_place", {"key": "nope", "bounds": BOUNDS}), {"ok": False})
    check("place k1", call("preview_view_place", {"key": "k1", "bounds": BOUNDS}), {"ok": True})
    check("open demo again", open_preview("k1", at + "/demo?again"), {"ok": None})
    wait_report({"page": "/demo?again", "loaded": True}, "of the demo page again")
    next_events(loading_settled, "the demo page again")

    # Picking: a real click on the third item's button.
    check("pick on", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    click_in_preview(140, 140)
    check("picked", next_events(lambda g: len(g) >= 1, "the pick", loading=False), [picked_button()])
    screen("02-picked.png")

    # Escape ends picking; the click before it only gives the preview the keyboard.
    # Its own report, on the page's background: the pick's click on the button was reported too, and a wait that
    # took that one could turn picking on before this click arrived, which would then be picked.
    click_in_preview(400, 300)
    wait_report({"page": "/demo?again", "clicked": "HTML"}, "of the focusing click")
    check("pick on for escape", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    xdotool("key", "Escape")
    check("escape", next_events(lambda g: len(g) >= 1, "Escape", loading=False), [ENDED])

    # Off again without a message: nothing is sent; hide of a picking preview ends it with one event.
    check("pick on, then off", [call("preview_view_pick", {"isPicking": True}),
                                call("preview_view_pick", {"isPicking": False})], [{"ok": None}] * 2)
    check("pick on before hide", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    check("hide", call("preview_view_hide"), {"ok": None})
    check("hide ends picking", next_events(lambda g: len(g) >= 1, "hide", loading=False), [ENDED])
    check("reload after hide", call("preview_view_reload"), {"err": "No preview is showing."})
    check("place after hide", call("preview_view_place", {"key": "k1", "bounds": BOUNDS}), {"ok": True})

    # An emoji across the script's limit arrives whole or not at all.
    check("open emoji", open_preview("k1", at + "/emoji"), {"ok": None})
    wait_report({"page": "/emoji", "loaded": True}, "of the emoji page")
    next_events(loading_settled, "the emoji page")
    check("pick emoji", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    click_in_preview(140, 140)
    got = next_events(lambda g: len(g) >= 1, "the emoji pick", loading=False)
    check("emoji pick", got, [{"event": "preview-picked", "payload": {"selector": "button#go", "text": "a" * 119,
                                                                       "errors": []}}])

    # Picking survives a navigation; a frame of another origin sends a pick that is never heard.
    check("pick before navigating", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    check("navigate while picking", open_preview("k1", at + "/framed"), {"ok": None})
    wait_report({"page": "/forger", "forged": True}, "of the forging frame")
    next_events(loading_settled, "the framed page")
    click_in_preview(140, 140)
    check("picked after navigating", next_events(lambda g: len(g) >= 1, "the pick after navigating", loading=False),
          [{**picked_button(), "payload": {**picked_button()["payload"], "errors": []}}])

    # A pick over the limit is refused once: one line, and the end of picking.
    check("open forge", open_preview("k1", at + "/forge"), {"ok": None})
    wait_report({"page": "/forge", "loaded": True}, "of the forging page")
    next_events(loading_settled, "the forging page")
    check("pick forge", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    click_in_preview(140, 140)
    check("refused", next_events(lambda g: len(g) >= 1, "the refusal", loading=False), [ENDED])
    wait_line("preview pick refused: the pick is over 4096 bytes")
    refusals = [line for line in app_lines() if "preview pick refused" in line]
    check("refused once", len(refusals), 1)

    # A pick from a page of another host than the one opened is dropped without a trace, and still ends picking on
    # the core's side: hiding afterwards sends nothing.
    check("open hop", open_preview("k1", at + "/hop"), {"ok": None})
    wait_report({"page": "/hop", "loaded": True}, "of the hop page")
    next_events(loading_settled, "the hop page")
    click_to_navigate(100, 100, "the link to the other host")
    wait_report({"page": "/demo", "host": "localhost", "loaded": True}, "of the page on the other host")
    next_events(loading_settled, "the page on the other host")
    check("pick elsewhere", call("preview_view_pick", {"isPicking": True}), {"ok": None})
    click_in_preview(140, 140)
    wait_report({"page": "/demo", "host": "localhost", "clicked": "BUTTON"}, "of the click elsewhere")
    check("hide after the dropped pick", call("preview_view_hide"), {"ok": None})
    check("place after the dropped pick", call("preview_view_place", {"key": "k1", "bounds": BOUNDS}), {"ok": True})

    # Reload: true first, then the reload's own load.
    check("reload", call("preview_view_reload"), {"ok": None})
    got = next_events(loading_settled, "the reload")
    # Only the loading events are the reload's: on a loaded machine the dropped pick's click can reach the view after
    # the hide, which then ends a pick that was still on, and that end comes first.
    loads = [e for e in got if e["event"] == "preview-loading"]
    check("reload announces", loads[:1], [{"event": "preview-loading", "payload": {"isLoading": True}}])

    # Reloading the interface hides every preview.
    # The old page is marked: until the reload has replaced it, its own `window.preview` still listens.
    driver.run("window.__beforeReload = true; location.reload(); return null")
    end = time.monotonic() + GUARD_S
    fresh = "return !window.__beforeReload && !!window.preview && window.preview.listening === true"
    while time.monotonic() < end and driver.run(fresh) is not True:
        time.sleep(0.05)
    seen = 0
    check("reload after the interface reloaded", call("preview_view_reload"), {"err": "No preview is showing."})
    screen("03-interface-reloaded.png")

    # Close, and the closed key opened again.
    check("close", call("preview_view_close", {"key": "k1"}), {"ok": None})
    check("close unknown", call("preview_view_close", {"key": "k1"}), {"ok": None})
    check("place closed", call("preview_view_place", {"key": "k1", "bounds": BOUNDS}), {"ok": False})
    check("reopen", open_preview("k1", at + "/demo?reopened"), {"ok": None})
    wait_report({"page": "/demo?reopened", "watermark": WATERMARK}, "of the reopened preview's watermark")
    check("watermark off", call("preview_view_watermark", {"text": None}), {"ok": None})
    wait_report({"page": "/demo?reopened", "watermark": None}, "of the watermark removed")
finally:
    driver.stop()
    log.close()

if failures:
    sys.stderr.write("\n".join(["preview_views_e2e failed:"] + failures) + "\n")
    sys.stderr.write("\n".join(app_lines()[-80:]) + "\n")
    sys.exit(1)
print("preview_views_e2e passed")
