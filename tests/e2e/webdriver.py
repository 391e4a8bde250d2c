"""What the WebKitWebDriver roads through the real app share: the driver of one app session, and scripts/local-stack
loaded as a module (its stack of a private bus, keyring, fake service and workstation rig)."""
import base64
import ctypes
import importlib.machinery
import importlib.util
import json
import os
import struct
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
import zlib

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

    def find(self, css, seconds=GUARD_S, using="css selector"):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            found = self.call("POST", self.s("/element"), {"using": using, "value": css})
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
        # A button re-rendered between the find and the click is a stale element the click never reaches: find it
        # again rather than report a click that did nothing.
        end = time.monotonic() + seconds
        while True:
            element = self.button(text, max(0.0, end - time.monotonic()))
            if element is None:
                self.failures.append(f"no button {text!r}")
                return False
            clicked = self.call("POST", self.s(f"/element/{element}/click"), {})
            stale = isinstance(clicked, dict) and "stale" in json.dumps(clicked.get("error", ""))
            if not stale:
                return True
            if time.monotonic() >= end:
                self.failures.append(f"button {text!r} was re-rendered under every click")
                return False
            time.sleep(0.05)

    def run(self, script, *a):
        return self.call("POST", self.s("/execute/sync"), {"script": script, "args": list(a)})

    def reload(self, css, before="", seconds=GUARD_S):
        """Runs `before`, reloads the page and waits for `css` on the new one: the old page is marked first, so
        that an element of the page being torn down never passes for the new one."""
        self.run("window.__quarnOldPage = true; " + before + "; location.reload(); return null")
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.run("return window.__quarnOldPage === true") is False:
                return self.find(css, max(0.0, end - time.monotonic()))
            time.sleep(0.05)
        return None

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


class ServiceStack(local_stack.Stack):
    """The local stack with the service's standard input and output kept: its "drop", "signal", "count" and "stage"
    lines. `service_args` are the service's options (none: the member with a running workstation, no demo)."""

    service_args = ()

    def start_service(self):
        argv = [os.path.join(self.build, "tests", "quarn-local-service"), *self.service_args] + self.telemetry_argv()
        self.service = self.start("service", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.log("service"), text=True)
        facts = {}
        for line in self.service.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "ready":
                break
            facts[key] = value
        return facts

    def signal(self):
        """The service sends "pull_request_updates" to the open streams: how many, and when (ms since the epoch)."""
        self.service.stdin.write("signal\n")
        self.service.stdin.flush()
        answer = self.service.stdout.readline().split()
        return (int(answer[1]), float(answer[2])) if answer[:1] == ["signalled"] else (0, 0.0)

    def drop(self):
        self.service.stdin.write("drop\n")
        self.service.stdin.flush()
        return self.service.stdout.readline().strip()

    def stage(self):
        """An update of the demo's session host waits from now on."""
        self.service.stdin.write("stage\n")
        self.service.stdin.flush()
        return self.service.stdout.readline().strip()

    def fail(self):
        """The member's workstation fails (the service then offers its repair)."""
        self.service.stdin.write("fail\n")
        self.service.stdin.flush()
        return self.service.stdout.readline().strip()

    def count(self, method, path):
        """How many requests of the route the service has received."""
        self.service.stdin.write(f"count {method} {path}\n")
        self.service.stdin.flush()
        answer = self.service.stdout.readline().split()
        return int(answer[1]) if answer[:1] == ["count"] else -1


def sign_in_to_ready(driver):
    """Presses "Continue with browser" (the verification page approves itself) and goes through a first launch's
    setup steps until the ready screen; false when it doesn't appear."""
    return _through_setup(driver, "[data-testid=stage-ready]")


def sign_in_to_shell(driver):
    """From the sign-in screen to the application shell: presses "Continue with browser" and goes through a first
    launch's setup steps until the sidebar shows; false when it doesn't."""
    if driver.find("[data-testid=sign-in]", GUARD_S) is None:
        return False
    return _through_setup(driver, "[data-testid=sidebar]")


def _through_setup(driver, arrived):
    """Presses "Continue with browser", then each setup step's button, until `arrived` shows; whether it did."""
    driver.click("Continue with browser")
    end = time.monotonic() + GUARD_S
    while driver.find(arrived, 1) is None and time.monotonic() < end:
        for label in ("Create SSH key", "Add to QuarnOS", "Continue", "Skip"):
            if driver.button(label, 0.2) is not None:
                driver.click(label, 1)
                break
    return driver.find(arrived, 1) is not None


def page_call(driver, command, args=None):
    """A command from the page's own bridge: {"ok": answer} or {"err": failure}."""
    return driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        window.__core.invoke(arguments[0], arguments[1] || undefined)
          .then((ok) => done({ ok }), (err) => done({ err }));
    """, "args": [command, args]})


class DemoStack(ServiceStack):
    """The service stack with the demo agent and its seeded checkout, as scripts/run starts it (the service's
    standard input and output kept as well). The workstation's home is `home` on this machine."""
    start_service = local_stack.Stack.start_service
    watch_connection = local_stack.Stack.watch_connection

    @property
    def home(self):
        return os.path.join(self.temp, "workstation-home")


def open_workstation_page(driver):
    """The workstation's page, from the sidebar's workstation button; false when it doesn't appear."""
    driver.run("document.querySelector('[data-testid=workstation-button] button')?.click(); return null")
    driver.click("Open workstation", 30)
    return driver.find("[data-testid=workstation-page]", 30) is not None


CONTROL, SHIFT = "\ue009", "\ue008"


def press(driver, *keys):
    """Presses the keys together (modifiers first), as the member would, at the focused element."""
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    return driver.call("POST", driver.s("/actions"),
                       {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})


def open_demo_discussion(driver):
    """The demo's edit discussion from the overview's board, with its session panel beside it; None when it opened,
    else what went wrong. The card is clicked in the page, again until the discussion opens: under load a reconnect's
    list can draw the board again between finding the card and clicking it, and a full Done lane can put it below
    the window."""
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    if driver.find("[data-discussion=d_demo_edit]", GUARD_S) is None:
        return "the board has no card for the demo's edit discussion"

    def opened():
        driver.run("document.querySelector('[data-testid=discussion-board] [data-discussion=d_demo_edit]')?.click();"
                   " return null")
        return driver.find("[data-testid=session-panel]", 5) is not None
    return None if wait_until(opened, GUARD_S) else "no session panel beside the discussion"


def open_demo_terminal(driver, env):
    """The demo's edit discussion (open_demo_discussion), then Mod+J for a terminal tab beside it; the pane's
    emulator, or None when it doesn't appear."""
    if open_demo_discussion(driver) is not None:
        return None
    set_focus(env, app_window(env))
    press(driver, CONTROL, "j")
    return driver.find("[data-testid=terminal-pane] .xterm", 60)


def click_and_type(driver, css, text):
    """Sends `text` to the element `css` (clicked first, so it takes the focus); false when there is none."""
    element = driver.find(css, 10)
    if element is None:
        return False
    driver.call("POST", driver.s(f"/element/{element}/click"), {})
    if text:
        driver.call("POST", driver.s(f"/element/{element}/value"), {"text": text})
    return True


def agent_lines(log):
    """The demo agent's log: one request a line (its argv and standard input)."""
    try:
        with open(log) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def wait_until(check, seconds=GUARD_S, step=0.05):
    """`check()` once it answers something true, or None when the guard ends first."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(step)
    return None


def x11():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def window_png(window, path):
    """The window's pixels as a PNG: no screenshot tool is installed, so Xlib and zlib do it."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                              text=True).stdout
    size = dict(line.split("=", 1) for line in geometry.split())
    w, h = int(size["WIDTH"]), int(size["HEIGHT"])
    x = x11()
    d = x.XOpenDisplay(None)
    image = x.XGetImage(d, int(window), 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        x.XCloseDisplay(d)
        return False
    rows = bytearray()
    for j in range(h):
        rows.append(0)
        for i in range(w):
            p = x.XGetPixel(image, i, j)
            rows += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
    x.XCloseDisplay(d)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))
    return True


def viewable(window):
    return "IsViewable" in subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout


def until(done, seconds=GUARD_S):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = done()
        if value:
            return value
        time.sleep(0.05)
    return None


def xpath_click(driver, xpath, seconds=GUARD_S):
    """Clicks the first element the XPath finds; false when none appears."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = driver.call("POST", driver.s("/element"), {"using": "xpath", "value": xpath})
        if isinstance(found, dict) and "error" not in found:
            driver.call("POST", driver.s(f"/element/{next(iter(found.values()))}/click"), {})
            return True
        time.sleep(0.05)
    return False


def type_into(driver, css, text):
    """Types text into the element, as keys would; false when it isn't there."""
    element = driver.find(css, 10)
    if element is None:
        return False
    driver.call("POST", driver.s(f"/element/{element}/value"), {"text": text})
    return True


def record_connection(driver):
    """From now on the page keeps every connection state its workstation page shows (a reconnect may pass faster
    than a poll), with whether "Retry now" was offered with it; `connection_states` reads them."""
    driver.run("""
        window.__states = [];
        const note = () => {
          const p = document.querySelector('[data-testid=workstation-page]');
          const now = p ? p.dataset.connection : null;
          const retry = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Retry now');
          const last = window.__states[window.__states.length - 1];
          if (!last || last[0] !== now || last[1] !== retry) window.__states.push([now, retry]);
        };
        note();
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true,
                                                            attributeFilter: ['data-connection'] });
        return null""")


def connection_states(driver):
    return [tuple(s) for s in (driver.run("return window.__states || []") or [])]


def app_window(env):
    """The X window of the app's main window ("QuarnOS"), or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^QuarnOS$"], capture_output=True,
                           text=True, env=env).stdout.split()
    return found[0] if found else None


def set_focus(env, window):
    """Gives the X input focus to the window, or to the root window (window None), which takes it from the app."""
    if window is None:
        root = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, env=env).stdout
        window = next(w.split()[3] for w in root.splitlines() if "Window id:" in w)
    subprocess.run(["xdotool", "windowfocus", window], env=env)


def dunst_popup(env):
    """The X window of dunst's notification popup, or None while it shows none."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Dunst"], capture_output=True,
                           text=True, env=env).stdout.split()
    return found[0] if found else None


class BusMonitor:
    """dbus-monitor on the stack's bus: the Notify calls and launcher-entry signals it sees, each with the time the
    bus delivered it (seconds since the epoch) and the message's text."""

    RULES = ["type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
             "type='signal',interface='com.canonical.Unity.LauncherEntry'"]

    def __init__(self, env):
        self.messages, self.lock = [], threading.Lock()
        self.proc = subprocess.Popen(["dbus-monitor", "--address", env["DBUS_SESSION_BUS_ADDRESS"], *self.RULES],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        current = None
        for line in self.proc.stdout:
            if line.startswith(("method call ", "signal ")):
                at = next((float(w[5:]) for w in line.split() if w.startswith("time=")), time.time())
                current = {"at": at, "head": line.strip(), "text": ""}
                with self.lock:
                    self.messages.append(current)
            elif current is not None:
                current["text"] += line

    def notify_calls(self):
        with self.lock:
            return [m for m in self.messages if "member=Notify" in m["head"]]

    def badge_counts(self):
        """The counts of the launcher-entry Update signals, in order."""
        counts = []
        with self.lock:
            for m in self.messages:
                if "member=Update" in m["head"] and "LauncherEntry" in m["head"]:
                    words = m["text"].split()
                    at = next((i for i, w in enumerate(words) if w == '"count"'), None)
                    kind = next((i for i in range(at, len(words)) if words[i] == "int64"), None) if at is not None else None
                    if kind is not None and kind + 1 < len(words):
                        counts.append(int(words[kind + 1]))
        return counts

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def stopped_road(failures, driver, stop, shot):
    """What a road records when it stops early: why, a screenshot of where, and the start of the page's text."""
    failures.append(str(stop))
    if driver and driver.session:
        driver.shot(shot)
        failures.append("page: " + json.dumps(driver.run("return document.body.innerText.slice(0, 600)")))


def end_road(name, failures, notes=()):
    """Prints a road's notes and failures and ends it: status 1 when anything failed."""
    for n in notes:
        print(f"NOTE: {n}", file=sys.stderr)
    for f in failures:
        print(f"FAIL: {f}", file=sys.stderr)
    print(f"{name}: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
    sys.exit(1 if failures else 0)
