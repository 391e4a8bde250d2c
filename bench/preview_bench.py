#!/usr/bin/env python3
"""Preview views against a plain WebKitGTK web view: the time from `preview_view_open` (a new key each run) to its
"preview-loading" false, taken in the page of window "main", as a ratio to a plain web view made and loading the same
page (plain_webview_load) in the same run. Goal: at most 1.2x. Run inside tests/fixtures/desktop/gui-session:
  bench/preview_bench.py <build dir>"""
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import loopback_https  # noqa: E402
import webdriver  # noqa: E402

BUILD = sys.argv[1]
RUNS = int(os.environ.get("RUNS", "10"))
PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>bench page</title></head><body>"
        + "".join(f"<p>paragraph {i} of the bench page</p>" for i in range(200)) + "</body></html>").encode()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


work = tempfile.mkdtemp(prefix="preview-bench-")
ca = loopback_https.authority(work)
url = f"https://127.0.0.1:{loopback_https.serve(work, Page)}/page"
env = dict(os.environ, QUARN_PREVIEW_TEST_CA=ca, RUNS=str(RUNS))

plain = subprocess.run([os.path.join(BUILD, "bench", "plain_webview_load"), url], env=env, capture_output=True,
                       text=True, timeout=600)
plain_ms = [float(line.split()[1]) for line in plain.stdout.splitlines() if line.startswith("LOAD ")]

failures = []
log = open(os.path.join(work, "app.log"), "w")
driver = webdriver.Driver(env, log, work, failures)
OPEN = """const [key, url, done] = arguments;
const events = window.preview.events;
const from = events.length;
const started = performance.now();
window.preview.call('preview_view_open', { key, url, bounds: [40, 60, 640, 420] }).then((answer) => {
  const wait = () => {
    const settled = events.slice(from).some((e) => e.event === 'preview-loading' && e.payload.isLoading === false);
    if (settled) done({ ms: performance.now() - started, answer });
    else setTimeout(wait, 1);
  };
  wait();
});"""
preview_ms = []
try:
    driver.launch(os.path.join(BUILD, "tests", "preview_host"))
    end = time.monotonic() + webdriver.GUARD_S
    while time.monotonic() < end and driver.run("return window.preview && window.preview.listening") is not True:
        time.sleep(0.05)
    for i in range(RUNS):
        got = driver.call("POST", driver.s("/execute/async"), {"script": OPEN, "args": [f"bench-{i}", url]})
        preview_ms.append(got["ms"])
        driver.call("POST", driver.s("/execute/async"), {
            "script": "window.preview.call('preview_view_close', { key: arguments[0] }).then(arguments[1]);",
            "args": [f"bench-{i}"]})
finally:
    driver.stop()

# The first of each includes the web process start and the certificate's allowance.
p, b = statistics.median(preview_ms[1:]), statistics.median(plain_ms[1:])
print(f"preview open to loaded: median {p:.1f} ms (first {preview_ms[0]:.1f}); plain web view: median {b:.1f} ms "
      f"(first {plain_ms[0]:.1f}); ratio {p / b:.2f} (goal <= 1.2)")
row = {"name": "preview view load vs a plain web view", "ours": p, "peer": b, "ratio": p / b, "goal": 1.2,
       "better": "lower", "unit": "ms"}
print("ROW " + json.dumps(row, separators=(",", ":")), flush=True)
