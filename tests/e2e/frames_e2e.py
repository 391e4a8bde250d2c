#!/usr/bin/env python3
"""The command bridge and frames, end to end: run inside tests/fixtures/desktop/gui-session.

The framework host (frames_host) shows frames_page in its interface window "main". Its top frame calls through the
message handler and the ipc scheme; then sandboxed pages of the app (origin "null") inside the same view, one a
child of the top frame and one inside a same-origin frame, try both doors. Only the top frame may get answers.
(Frames of any other address never load: an interface view refuses to navigate anywhere else.)"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

HOST = sys.argv[1]
FRAMES = ("sandboxed", "nested")
failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


env = dict(os.environ, QUARN_WEB_CONSOLE="1")
app = subprocess.Popen([HOST], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
lines = queue.Queue()


def pump():
    for line in app.stdout:
        sys.stderr.write(line)
        lines.put(line)


threading.Thread(target=pump, daemon=True).start()


def reports(want, timeout=GUARD_S):
    """The console reports (tag -> JSON) until every wanted key has come; frames are keyed by their name."""
    got = {}
    end = time.monotonic() + timeout
    while time.monotonic() < end and not want <= got.keys():
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            if app.poll() is not None:
                break
            continue
        for tag in ("TOP", "FRAME"):
            at = line.find(tag + " ")
            if at >= 0:
                value = json.loads(line[at + len(tag) + 1:])
                got[value.get("name") if tag == "FRAME" else tag] = value
    return got


try:
    got = reports({"TOP", *FRAMES})
    check("top frame, message handler", got.get("TOP", {}).get("message"), {"ok": "1.2.3"})
    check("top frame, ipc scheme", got.get("TOP", {}).get("ipc"), {"ok": 3})
    for name in FRAMES:
        frame = got.get(name)
        if frame is None:
            failures.append(f"{name}: no report (the app ended or the frame never ran)")
            continue
        check(f"{name}: origin", frame["origin"], "null")
        check(f"{name}: no bridge object", frame["core"], "undefined")
        # The message handler must not exist in the frame, or must refuse; never an answer.
        handler = frame["handler"]
        check(f"{name}: message handler", handler == "none" or "ok" not in handler, True)
        check(f"{name}: the top frame's bridge is out of reach", "ok" in frame["top_core"], False)
        check(f"{name}: ipc scheme", frame["ipc"].get("status") == 200, False)
    check("app still running", app.poll(), None)
finally:
    if app.poll() is None:
        app.terminate()
        try:
            app.wait(timeout=GUARD_S)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()

for f in failures:
    print("FAIL", f)
print("frames end-to-end:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
