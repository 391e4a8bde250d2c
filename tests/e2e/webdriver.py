"""What the WebKitWebDriver roads through the real app share: the driver of one app session, and scripts/local-stack
loaded as a module (its stack of a private bus, keyring, fake service and workstation rig)."""
import base64
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import time
import urllib.error
import urllib.request

# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

_loader = importlib.machinery.SourceFileLoader("local_stack", os.path.join(ROOT, "scripts", "local-stack"))
_spec = importlib.util.spec_from_loader("local_stack", _loader)
local_stack = importlib.util.module_from_spec(_spec)
_loader.exec_module(local_stack)


class Driver:
    """The app under WebKitWebDriver: a missing button or a failed screenshot is added to `failures`, screenshots
    are written to `shots`."""

    def __init__(self, env, log, shots, failures):
        self.shots, self.failures = shots, failures
        self.port = local_stack.free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=log, stderr=log)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        end = time.monotonic() + GUARD_S
        while time.monotonic() < end:
            try:
                urllib.request.urlopen(self.base + "/status", timeout=1)
                break
            except OSError:
                time.sleep(0.1)

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            return {"error": json.loads(e.read() or b"{}")}

    def launch(self, app):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": []}}}}
        started = time.monotonic()
        made = self.call("POST", "/session", caps)
        if not isinstance(made, dict) or "sessionId" not in made:
            raise SystemExit(f"the app didn't start: {made}")
        self.session = "/session/" + made["sessionId"]
        return started

    def s(self, path=""):
        return self.session + path

    def find(self, css, seconds=GUARD_S):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
            if isinstance(found, dict) and "error" not in found:
                return next(iter(found.values()))
            time.sleep(0.05)
        return None

    def button(self, text, seconds=GUARD_S):
        # The button's text ends with `text` (an avatar's initial may come first).
        t = json.dumps(text)
        xpath = f"//button[substring(normalize-space(.), string-length(normalize-space(.)) - {len(text)} + 1) = {t}]"
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = self.call("POST", self.s("/element"), {"using": "xpath", "value": xpath})
            if isinstance(found, dict) and "error" not in found:
                return next(iter(found.values()))
            time.sleep(0.05)
        return None

    def click(self, text, seconds=GUARD_S):
        element = self.button(text, seconds)
        if element is None:
            self.failures.append(f"no button {text!r}")
            return False
        self.call("POST", self.s(f"/element/{element}/click"), {})
        return True

    def run(self, script, *a):
        return self.call("POST", self.s("/execute/sync"), {"script": script, "args": list(a)})

    def shot(self, name):
        # A window at rest draws no new frame, and the driver's screenshot waits for one: a transparent pixel turns
        # for the length of the shot.
        self.run("const d = document.createElement('div'); d.id = 'shot-frame';"
                 " d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;animation:spin 1s linear infinite';"
                 " document.body.appendChild(d); return null")
        shot = self.call("GET", self.s("/screenshot"))
        self.run("document.getElementById('shot-frame').remove(); return null")
        if isinstance(shot, str):
            with open(os.path.join(self.shots, name), "wb") as f:
                f.write(base64.b64decode(shot))
        else:
            self.failures.append(f"screenshot {name}: {shot}")

    def quit(self):
        if self.session:
            self.call("DELETE", self.session)
            self.session = None

    def stop(self):
        self.quit()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
