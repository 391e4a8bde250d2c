#!/usr/bin/env python3
"""The local stack end to end: run inside tests/fixtures/desktop/gui-session.

  local_stack_e2e.py <scripts/local-stack> <build dir>

scripts/local-stack starts the fake service, the rig (as root) and the app; the app signs in through the browser road
by itself (the verification page opened by the app's own opener approves itself and sends the browser on to the
app's loopback callback) and, as root, dials the workstation through its own command. Then the app ends, by a crash or by Ctrl+C on the stack, and every process of the stack must
be gone soon after."""
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

STACK, BUILD = sys.argv[1], sys.argv[2]
LOGS = os.path.join(BUILD, "local-stack")
failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def read_lines(lines, wanted, seconds):
    """The stack's lines until one containing `wanted`, its output's end, or `seconds`; and whether `wanted` came."""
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


def run_until(ending):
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
        signed = [l for l in seen if "signed in as" in l]
        if not signed or "Local Member (member@local.quarnos)" not in signed[0]:
            failures.append(f"{ending}: not signed in: {seen}")
        with open(os.path.join(LOGS, "browser.log")) as f:
            opened = f.read().splitlines()
        # The app's opener handed the verification page to the stack's browser, which was sent on to the callback.
        if not any("/device?code=" in l and " -> 200 http://127.0.0.1:" in l and "/callback?sign_in=" in l
                   for l in opened):
            failures.append(f"{ending}: the browser didn't go from the verification page to the callback: {opened}")
        with open(os.path.join(LOGS, "pids")) as f:
            pids = json.load(f)
        if len(pids["app"]) != 1:
            failures.append(f"{ending}: app pids {pids['app']}")
        if os.geteuid() == 0:
            if not any("workstation: the rig at ws://127.0.0.1:" in l for l in seen):
                failures.append(f"{ending}: no workstation as root: {seen}")
            # The app's own command dialled it, and the app said so in "connection:state".
            connected = [l for l in seen if "workstation wst_local connected (agent 2.9.0) after " in l]
            if not connected:
                failures.append(f"{ending}: the workstation didn't reach connected: {seen}")
            else:
                print(f"{ending}: {connected[0]}", file=sys.stderr)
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
            os.killpg(stack.pid, signal.SIGTERM)
            try:
                stack.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(stack.pid, signal.SIGKILL)
                stack.wait()


for ending in ("the app crashes", "Ctrl+C on the stack"):
    run_until(ending)

for f in failures:
    print("FAIL", f)
print(f"local_stack_e2e: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
