#!/usr/bin/env python3
"""The real app driven through WebKitWebDriver: run inside tests/fixtures/desktop/gui-session.

  ui_webdriver.py <app binary> <screenshot path>

The driver starts the app; the test finds the interface's first screen in window "main" (without a stored session,
the sign-in screen, with nothing moving on it), checks that the page's policy refuses an inline script without its
hash (and reports the refusal), and saves a screenshot."""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

APP, SHOT = sys.argv[1], sys.argv[2]
failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


port = free_port()
env = dict(os.environ, QUARN_WEB_CONSOLE="1")
driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=sys.stderr, stderr=sys.stderr)
base = f"http://127.0.0.1:{port}"


def call(method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")["value"]
    except urllib.error.HTTPError as e:
        return {"error": json.loads(e.read() or b"{}")}


session = None
try:
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        try:
            urllib.request.urlopen(base + "/status", timeout=1)
            break
        except OSError:
            time.sleep(0.1)
    started = time.monotonic()
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": APP, "args": []}}}}
    made = call("POST", "/session", caps)
    if "sessionId" not in made:
        raise SystemExit(f"no session: {made}")
    session = "/session/" + made["sessionId"]
    check("browserName", made["capabilities"].get("browserName"), "QuarnOS")

    screen = None
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        found = call("POST", session + "/element", {"using": "css selector", "value": "[data-testid=sign-in]"})
        if isinstance(found, dict) and "error" not in found:
            screen = found
            break
        time.sleep(0.1)
    if screen is None:
        raise SystemExit("the first screen did not appear")
    print(f"first screen after {time.monotonic() - started:.1f} s", file=sys.stderr)

    page = call("POST", session + "/execute/sync", {"script": (
        "return [location.href, window.__core && window.__core.label, document.documentElement.dataset.scheme,"
        " document.getAnimations().filter((a) => a.playState === 'running').length]"), "args": []})
    check("page [address, label, scheme, running animations]", page, ["app://localhost/index.html", "main", "dark", 0])

    # An inline script that is not the page's own start-up script must be refused by the policy.
    refused = call("POST", session + "/execute/async", {"script": """
        const done = arguments[arguments.length - 1];
        // The report is dispatched asynchronously: answer when it arrives, or with none after a generous wait.
        const answer = (violation) => done([window.__injectedRan === true, violation]);
        document.addEventListener('securitypolicyviolation', (e) => answer(e.violatedDirective), { once: true });
        setTimeout(() => answer(null), 10000);
        const s = document.createElement('script');
        s.textContent = 'window.__injectedRan = true;';
        document.head.appendChild(s);
    """, "args": []})
    check("injected inline script [ran, violated directive]", refused, [False, "script-src-elem"])

    # The window is on screen: the interface showed it after its first render.
    visible = call("POST", session + "/execute/sync", {"script": "return document.visibilityState", "args": []})
    check("visibility", visible, "visible")

    # The driver's screenshot waits for a new frame, and a window at rest draws none: a transparent pixel turns for
    # the length of the shot.
    call("POST", session + "/execute/sync", {"script": (
        "const d = document.createElement('div'); d.id = 'shot-frame';"
        " d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;animation:spin 1s linear infinite';"
        " document.body.appendChild(d); return null"), "args": []})
    shot = call("GET", session + "/screenshot")
    call("POST", session + "/execute/sync", {"script": "document.getElementById('shot-frame').remove(); return null",
                                             "args": []})
    if isinstance(shot, str):
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        with open(SHOT, "wb") as f:
            f.write(base64.b64decode(shot))
        print(f"screenshot: {SHOT}", file=sys.stderr)
    else:
        failures.append(f"screenshot: {shot}")
finally:
    if session:
        call("DELETE", session)
    driver.terminate()
    try:
        driver.wait(10)
    except subprocess.TimeoutExpired:
        driver.kill()

for f in failures:
    print("FAIL", f)
print(f"ui_webdriver: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
