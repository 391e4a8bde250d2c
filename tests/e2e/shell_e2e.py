#!/usr/bin/env python3
"""End-to-end test of the application shell: run inside tests/fixtures/desktop/gui-session.

The app (built with a test page in place of the interface) answers the page's commands through the real bridge;
the page reports each answer on the console. The test checks the exact answers, documents nested far too deep on
each door, the release list fetched from a loopback server, that a browser window has no bridge, that a second
launch hands its link to the running instance and raises "main", that capabilities.json is written, and that the
menu's quit ends the process with 0."""
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time

APP = sys.argv[1]
RELEASES = {"releases": [{"version": "0.108.0", "title": "Test release", "fixes": []}]}
failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


class Releases(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Releases.seen.append((self.path, dict(self.headers)))
        body = json.dumps(RELEASES).encode()
        self.send_response(200 if self.path == "/releases/desktop" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Releases)
threading.Thread(target=server.serve_forever, daemon=True).start()
tools = f"http://127.0.0.1:{server.server_address[1]}"

env = dict(os.environ, QUARN_WEB_CONSOLE="1", QUARN_TOOLS_URL=tools + "/", QUARN_API_URL="https://api.test.example/",
           QUARN_DASHBOARD_URL="https://dash.test.example")
# The web processes write the pages' console lines to standard error: read both streams, and pass them on.
app = subprocess.Popen([APP], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
lines = queue.Queue()


def pump():
    for line in app.stdout:
        sys.stderr.write(line)
        lines.put(line)


threading.Thread(target=pump, daemon=True).start()


def wait_for(tag, timeout=GUARD_S):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        # The console line is "<source>: CONSOLE LOG <text>"; the text starts with the tag.
        at = line.find(tag + " ")
        if at >= 0:
            return json.loads(line[at + len(tag) + 1:])
    raise SystemExit(f"no {tag} line within {timeout} s")


def viewable(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return "IsViewable" in out


try:
    report = wait_for("REPORT")
    probe = wait_for("PROBE")
    check("app_config", report["app_config"], {"ok": {"api_url": "https://api.test.example",
                                                      "dashboard_url": "https://dash.test.example"}})
    check("app_config with extra keys", report["app_config_extra"], report["app_config"])
    check("unknown command", report["unknown"], {"err": "Command App_config not found"})
    check("bad argument", report["bad_args"],
          {"err": "invalid args `isReady` for command `set_update_ready`: invalid type: string \"x\", expected a boolean"})
    check("missing key", report["missing_key"],
          {"err": "invalid args `isReady` for command `set_update_ready`: command set_update_ready missing required key isReady"})
    check("extra keys ignored", report["ready"], {"ok": None})
    check("bytes for keyed arguments", report["bytes_for_keys"],
          {"err": "invalid args `id` for command `terminal_write`: command terminal_write expected a value for key id but the IPC call used a bytes payload"})
    check("raw body reaches its command", report["raw_body"],
          {"err": {"kind": "refused", "message": "The app doesn't upload to /v1/x."}})
    # 200,000 levels through each door: the message handler refuses at the reader's limit (command arguments and
    # events alike), raw bodies and header values stay bytes, and the app answers on afterwards.
    deep = report["deep"]
    refused = {"err": "The command message can't be read: recursion limit exceeded."}
    check("deep: within the limit", deep["within_limit"], {"ok": "null"})
    for door in ("args", "event", "event_to"):
        check(f"deep: {door}", deep[door], refused)
    check("deep: raw body", deep["body"],
          {"err": "invalid args `id` for command `terminal_write`: command terminal_write expected a value for key id but the IPC call used a bytes payload"})
    check("deep: header", deep["header"]["err"].startswith('{"kind":"refused","message":"The app doesn\'t upload to [[['), True)
    check("deep: answers afterwards", report["after_deep"], {"ok": "0.108.0"})
    check("release list", report["releases"], {"ok": RELEASES})
    check("version", report["version"], {"ok": "0.108.0"})
    check("browser window created", report["web_window"], {"ok": None})
    path, headers = Releases.seen[0] if Releases.seen else ("", {})
    check("release request path", path, "/releases/desktop")
    check("release request user agent", headers.get("User-Agent"), "QuarnDesktop/0.108.0")
    check("release request carries no credentials", [h for h in headers if h.lower() in ("authorization", "cookie")], [])
    check("browser window has no bridge", (probe["core"], probe["handler"], "status" in probe["ipc"] and probe["ipc"]["status"] == 200),
          ("undefined", "undefined", False))

    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "dev.quarnos.desktop", "capabilities.json")
    with open(config, "rb") as f:
        check("capabilities.json", f.read(), b'{"capabilities":["open_links"]}')

    # A second launch hands its link over, raises the unmapped main window, and exits with 0.
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--name", "^QuarnOS$"],
                           capture_output=True, text=True).stdout.split()
    main = found[0] if found else ""
    if main:
        subprocess.run(["xdotool", "windowunmap", "--sync", main])
    second = subprocess.run([APP, "quarn://workstation/abc"], env=env, timeout=GUARD_S, capture_output=True, text=True)
    check("second launch exit code", second.returncode, 0)
    event = wait_for("EVENT")
    check("link handed to the running instance", event,
          {"event": "deep-link://new-url", "payload": ["quarn://workstation/abc"]})
    deadline = time.monotonic() + GUARD_S
    while main and not viewable(main) and time.monotonic() < deadline:
        time.sleep(0.1)
    check("main raised", bool(main) and viewable(main), True)

    # The menu's quit, over the application's own actions on the session bus.
    subprocess.run(["gdbus", "call", "--session", "--dest", "dev.quarnos.desktop", "--object-path",
                    "/dev/quarnos/desktop", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"],
                   capture_output=True, timeout=GUARD_S)
    check("exit code", app.wait(timeout=GUARD_S), 0)
finally:
    if app.poll() is None:
        app.kill()
        app.wait()
    server.shutdown()

for f in failures:
    print("FAIL", f)
print("shell end-to-end:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
