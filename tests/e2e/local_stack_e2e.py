#!/usr/bin/env python3
"""The local stack end to end: run inside tests/fixtures/desktop/gui-session, as root.

  local_stack_e2e.py <scripts/local-stack> <build dir>

scripts/local-stack starts the fake service, the rig with the demo agent, dunst and the app; the app signs in as a
member does (the stack presses "Continue with browser"; the verification page approves itself) and reaches its
workstation. Then this test drives the app under the stack's WebKitWebDriver session through the app's own commands
from the page: the agent's capabilities, the projects, the seeded checkout's files and branch diff, a sent message
streamed by the follow and reported by the watch, a stop and a start through the API bridge after which the
connection returns; a notification on the stack's bus reaches dunst; a screenshot is saved under the build tree.
Then the app ends, by Ctrl+C on the stack or by a crash, and every process of the stack must be gone soon after."""
import base64
import importlib.machinery
import importlib.util
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

STACK, BUILD = sys.argv[1], sys.argv[2]
SHOTS = os.path.join(BUILD, "local-stack-e2e")
WS = "wst_local"
failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def read_lines(lines, wanted, seconds):
    """The stack's lines until one containing `wanted`, its output's end, or `seconds` (a hang guard)."""
    got, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        if line is None:
            break
        got.append(line)
        if wanted is not None and wanted in line:
            return got, True
    return got, False


loader = importlib.machinery.SourceFileLoader("local_stack", STACK)
local_stack = importlib.util.module_from_spec(importlib.util.spec_from_loader("local_stack", loader))
loader.exec_module(local_stack)


class Page(local_stack.Driver):
    """The app's main window in the stack's own WebDriver session."""

    def invoke(self, command, args):
        """A command of the app through the page's bridge: {"value": ...} or {"error": ...}."""
        return self.call("POST", self.s("/execute/async"), {"script": """
            const [command, args, done] = arguments;
            window.__core.invoke(command, args).then((value) => done({ value }),
                (error) => done({ error: error && (error.message || error.code) ? error : String(error) }));
        """, "args": [command, args]})

    def wait(self, script, what, seconds=60, *args):
        """The value of `script` once it is truthy; `seconds` only guards against a hang."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            value = self.run(script, *args)
            if value and not (isinstance(value, dict) and "error" in value):
                return value
            time.sleep(0.05)
        failures.append(f"{what} never came: {self.run(script, *args)}")
        return None


def deep_checks(page, bus):
    # Every capability the interface reads is there, on the session host's turn path.
    report = page.invoke("workstation_agent_version", {"workstationId": WS}).get("value") or {}
    flags = {k: v for k, v in report.items() if isinstance(v, bool) and not k.endswith("staged")}
    check("the agent's turn path", report.get("turn_path"), "session_host")
    check("capabilities that are false", sorted(k for k, v in flags.items() if not v), [])
    if len(flags) < 41:
        failures.append(f"only {len(flags)} capabilities in the report: {report}")
    projects = page.invoke("workstation_projects", {"workstationId": WS}).get("value") or []
    if "demo" not in projects:
        failures.append(f"projects without demo: {projects}")
    files = page.invoke("checkout_files", {"workstationId": WS, "project": "demo", "worktree": None, "callId": None})
    paths = {f["path"] for f in (files.get("value") or {}).get("files", [])}
    for p in ("README.md", "src/page.js", "src/theme.js", "notes.txt"):
        if p not in paths:
            failures.append(f"checkout_files without {p}: {files}")
    diff = page.invoke("branch_diff", {"workstationId": WS, "project": "demo", "worktree": None, "base": "main",
                                       "callId": None})
    if "src/theme.js" not in json.dumps(diff):
        failures.append(f"branch_diff against main without the feature's file: {diff}")

    # With the follow and the watch on, a message streams its answer.
    d = "d_demo_hello"
    page.run("""
        const [d, ws] = arguments; window.__events = []; window.__watch = [];
        window.__core.listen('host-event:' + d, ({ payload }) => window.__events.push(JSON.parse(payload)));
        window.__core.listen('host-watch:' + ws, ({ payload }) => window.__watch.push(JSON.parse(payload)));
        return null""", d, WS)
    check("watch start", page.invoke("host_watch_start", {"workstationId": WS}), {"value": None})
    lines = page.invoke("host_transcript", {"workstationId": WS, "discussionId": d}).get("value") or []
    after = max([json.loads(l)["sequence"] if isinstance(l, str) else l.get("sequence", 0) for l in lines] or [0])
    check("follow start", page.invoke("host_follow_start", {"workstationId": WS, "discussionId": d, "after": after}),
          {"value": None})
    sent = time.monotonic()
    reply = page.invoke("host_send", {"workstationId": WS, "discussionId": d, "delivery": "now", "message": "hello",
                                      "messageId": "m_e2e_hello", "attachments": None, "choice": {}})
    check("send's action", (reply.get("value") or {}).get("action"), "start_turn")
    streamed = page.wait("""
        const e = window.__events, k = e.map((x) => x.kind);
        return k.includes('message_sent') && e.some((x) => x.kind === 'text' && x.text.includes('\u201chello\u201d'))
          && k.includes('turn_ended') ? e : null""", "the streamed answer")
    print(f"local_stack_e2e: message_sent, the answer and turn_ended {time.monotonic() - sent:.1f} s after the send",
          file=sys.stderr)
    if streamed:
        check("the stream's first kind", streamed[0]["kind"], "message_sent")
    states = page.wait("""
        const s = window.__watch.filter((w) => w.discussion === arguments[0]).map((w) => w.state);
        return s.includes('working') && s[s.length - 1] === 'idle' ? s : null""", "working then idle on the watch",
                       60, d)
    print(f"local_stack_e2e: watched states {states}", file=sys.stderr)

    # Stop and start through the API bridge: the detail moves through its states, the connection returns.
    page.run("""window.__states = []; window.__core.listen('connection:state', ({ payload }) => {
        if (payload.workstation_id === arguments[0]) window.__states.push(payload.state); }); return null""", WS)
    detail_path = f"/v1/workstations/{WS}"

    def api(method, path):
        return page.invoke("api", {"method": method, "path": path, "body": None})

    def states_until(final):
        seen, end = [], time.monotonic() + 60
        while time.monotonic() < end:
            answer = api("GET", detail_path)
            state = (answer.get("value") or {}).get("state") or (answer.get("value") or {}).get("body", {}).get("state")
            if state and (not seen or seen[-1] != state):
                seen.append(state)
            if state == final:
                return seen
            time.sleep(0.1)
        failures.append(f"the workstation never reached {final}: {seen} (last answer {answer})")
        return seen

    phase = time.monotonic()
    stopped = api("POST", detail_path + "/stop")
    if "error" in stopped:
        failures.append(f"stop: {stopped}")
    check("stopping", states_until("STOPPED")[-2:], ["STOPPING", "STOPPED"])
    page.wait("return window.__states.some((s) => s !== 'connected') ? window.__states : null",
              "a connection state other than connected once stopped")
    started = api("POST", detail_path + "/start")
    if "error" in started:
        failures.append(f"start: {started}")
    check("starting", states_until("READY")[-2:], ["STARTING", "READY"])
    page.run("window.__states = []; return null")
    # As the interface's retry does: the attempts the stop refused are forgotten, and the app dials again.
    retried = page.invoke("connection_retry", {"workstationId": WS})
    again = page.invoke("workstation_agent_version", {"workstationId": WS})
    check("the agent after the start", ((again.get("value") or {}).get("running") or {}).get("version"), "2.9.0")
    if "error" in again:
        failures.append(f"after the start: the retry {retried}, the agent {again}")
    page.wait("return window.__states.includes('connected') ? window.__states : null", "connected after the start")
    print(f"local_stack_e2e: stop, start and connected again in {time.monotonic() - phase:.1f} s", file=sys.stderr)

    # A notification on the stack's bus shows in dunst's history.
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        names = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], env=env,
                               capture_output=True, text=True).stdout
        if "org.freedesktop.Notifications" in names:
            break
        time.sleep(0.05)
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                    "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "local-e2e",
                    "0", "", "Local stack", "A note from the end-to-end test", "[]", "{}", "5000"], env=env,
                   capture_output=True, text=True)
    # Shown notifications reach the history once closed.
    end, history = time.monotonic() + 60, ""
    while time.monotonic() < end and "A note from the end-to-end test" not in history:
        subprocess.run(["dunstctl", "close-all"], env=env, capture_output=True)
        history = subprocess.run(["dunstctl", "history"], env=env, capture_output=True, text=True).stdout
        time.sleep(0.05)
    if "A note from the end-to-end test" not in history:
        failures.append(f"dunstctl history without the notification: {history[:400]}")

    os.makedirs(SHOTS, exist_ok=True)
    page.run("const d = document.createElement('div'); d.id = 'shot-frame';"
             " d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;animation:spin 1s linear infinite';"
             " document.body.appendChild(d); return null")
    shot = page.call("GET", page.s("/screenshot"))
    if isinstance(shot, str):
        with open(os.path.join(SHOTS, "local-stack-ready.png"), "wb") as f:
            f.write(base64.b64decode(shot))
    else:
        failures.append(f"screenshot: {shot}")


def run_until(ending, deep):
    started = time.monotonic()
    stack = subprocess.Popen([STACK, "--build", BUILD], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             start_new_session=True)
    lines = queue.Queue()

    def pump():
        for line in stack.stdout:
            sys.stderr.write(line)
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    try:
        seen, up = read_lines(lines, "running; quit the app", GUARD_S)
        if not up:
            raise SystemExit(f"{ending}: the stack didn't come up within {GUARD_S} s: {seen}")
        logs = next((l.split("logs in ", 1)[1] for l in seen if "local stack: logs in " in l), None)
        if not logs:
            raise SystemExit(f"{ending}: the stack didn't say where its logs are: {seen}")
        # Other suites start stacks of their own in the same build tree at the same time: the link names this run,
        # or one started after it (the folders' names begin with their start time).
        latest = os.path.basename(os.path.realpath(os.path.join(BUILD, "local-stack", "latest")))
        if latest < os.path.basename(os.path.realpath(logs)):
            failures.append(f"{ending}: the latest run's link names the older run {latest}, not {logs}")
        signed = [l for l in seen if "signed in as" in l]
        if not signed or "Local Member (member@local.quarnos)" not in signed[0]:
            failures.append(f"{ending}: not signed in: {seen}")
        with open(os.path.join(logs, "browser.log")) as f:
            opened = f.read().splitlines()
        # The app's opener handed the verification page to the stack's browser, which was sent on to the callback.
        if not any("/device?code=" in l and " -> 200 http://127.0.0.1:" in l and "/callback?sign_in=" in l
                   for l in opened):
            failures.append(f"{ending}: the browser didn't go from the verification page to the callback: {opened}")
        with open(os.path.join(logs, "pids")) as f:
            pids = json.load(f)
        if len(pids["app"]) != 1:
            failures.append(f"{ending}: app pids {pids['app']}")
        if os.geteuid() == 0:
            connected = [l for l in seen if re.search(rf"workstation {WS} connected \(agent 2\.9\.0\) after ", l)]
            if not connected:
                failures.append(f"{ending}: the workstation didn't reach connected: {seen}")
            else:
                print(f"{ending}: {connected[0]}", file=sys.stderr)
            if deep:
                deep_checks(Page.attach(pids["webdriver"]), pids["bus"])
        print(f"{ending}: up and signed in after {time.monotonic() - started:.1f} s", file=sys.stderr)

        if ending == "the app crashes":
            for p in pids["app"]:
                os.kill(p, signal.SIGKILL)
        else:
            os.killpg(stack.pid, signal.SIGINT)
        try:
            stack.wait(GUARD_S)
        except subprocess.TimeoutExpired:
            failures.append(f"{ending}: the stack still runs {GUARD_S} s after the app ended")
        deadline = time.monotonic() + GUARD_S
        while time.monotonic() < deadline and any(alive(p) for p in pids["all"]):
            time.sleep(0.1)
        left = [p for p in pids["all"] if alive(p)]
        if left:
            names = []
            for p in left:
                try:
                    names.append(f"{p} {open(f'/proc/{p}/cmdline').read().replace(chr(0), ' ')}")
                except OSError:
                    names.append(str(p))
            failures.append(f"{ending}: still running after the stack stopped: {names}")
        rest, _ = read_lines(lines, None, 2)
        if rest[-1:] != ["local stack: stopped"]:
            failures.append(f"{ending}: the stack's last words {rest}")
    finally:
        # A stack that didn't stop gets to clean up (the service then stops the rig, which removes its files).
        if stack.poll() is None:
            local_stack.end_group(stack, 15)


try:
    run_until("Ctrl+C on the stack", deep=True)
    run_until("the app crashes", deep=False)
except SystemExit as stop:
    failures.append(str(stop))

for f in failures:
    print("FAIL", f)
print(f"local_stack_e2e: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
