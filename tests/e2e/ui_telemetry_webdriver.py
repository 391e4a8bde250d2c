#!/usr/bin/env python3
"""Telemetry of the real app on the local stack with its telemetry mode (scripts/local-stack --telemetry), driven
through WebKitWebDriver inside tests/fixtures/desktop/gui-session.

  ui_telemetry_webdriver.py <build dir> <screenshot dir>

The member signs in; the service answers an enabled policy naming the loopback collectors, and the follower opens
the gate. The page's bridge then sends a `telemetry_event` ("started") and a `telemetry_exception` (one frame of
the interface's own script); both must reach the collectors and so build/local-stack/telemetry.log: the event as
"desktop.started", the exception as "$exception" with its frame. Then an event queued right before `quit_app`:
the app exits 0 and the event has reached the collectors. Screenshot: webdriver-telemetry-shell.png."""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import GUARD_S, Driver, end_road, page_call, ServiceStack, sign_in_to_shell, stopped_road  # noqa: E402

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
FRAME = {"filename": "assets/index-road.js", "lineno": 12, "colno": 34, "chunk_id": None}


def logged(stack):
    """The JSON lines of the telemetry log so far."""
    try:
        with open(stack.telemetry_log) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def events(stack, name):
    return [line for line in logged(stack) if line.get("event") == name]


def until(stack, name, send):
    """Sends (the gate may not be open yet: what comes before it is dropped) until the event arrives; its lines."""
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        answer = send()
        if not isinstance(answer, dict) or "ok" not in answer:
            failures.append(f"the page's call for {name} failed: {answer}")
            return []
        sent = time.monotonic()
        while time.monotonic() < min(end, sent + 1):
            found = events(stack, name)
            if found:
                return found
            time.sleep(0.05)
    failures.append(f"no {name} in {stack.telemetry_log}: {logged(stack)}")
    return []


stack = ServiceStack(BUILD, True, [], telemetry=True)
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "telemetry" not in facts:
        raise SystemExit(f"the service runs no collectors: {facts}")
    stack.use_service(facts)
    # The app behind a wrapper that writes its exit status, which WebKitWebDriver doesn't tell.
    exit_file = os.path.join(tempfile.mkdtemp(prefix="quarn-telemetry-road-"), "exit")
    wrapper = os.path.join(os.path.dirname(exit_file), "quarnos")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{os.path.join(BUILD, "src", "quarnos")}" "$@"\necho $? > "{exit_file}"\n')
    os.chmod(wrapper, 0o755)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(wrapper)
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear")
    driver.shot("webdriver-telemetry-shell.png")

    started = until(stack, "desktop.started",
                    lambda: page_call(driver, "telemetry_event", {"request": {"kind": "started", "duration_ms": 40}}))
    if started:
        props = started[0].get("properties", {})
        if props.get("duration_ms") != 40:
            failures.append(f"desktop.started carries {props}")
        if props.get("environment") != "local":
            failures.append(f"desktop.started is not of the policy's environment: {props}")

    thrown = until(stack, "$exception",
                   lambda: page_call(driver, "telemetry_exception", {"request": {"frames": [FRAME], "release_id": None}}))
    if thrown:
        frames = [f for e in thrown[0].get("properties", {}).get("$exception_list", [])
                  for f in e.get("stacktrace", {}).get("frames", [])]
        if not any(f.get("filename") == FRAME["filename"] and f.get("lineno") == FRAME["lineno"] for f in frames):
            failures.append(f"the exception lost its frame: {thrown[0]}")

    # Quitting flushes what was queued before it: an event, then quit_app at once.
    sent = page_call(driver, "telemetry_event", {"request": {"kind": "started", "duration_ms": 41}})
    if not isinstance(sent, dict) or "ok" not in sent:
        raise SystemExit(f"the last event was not taken: {sent}")
    driver.run("window.__core.invoke('quit_app'); return null")
    end = time.monotonic() + GUARD_S
    while not os.path.exists(exit_file) and time.monotonic() < end:
        time.sleep(0.05)
    status = open(exit_file).read().strip() if os.path.exists(exit_file) else None
    if status != "0":
        failures.append(f"quit_app ended the app with {status!r}, not 0")
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end and not any(
            e.get("properties", {}).get("duration_ms") == 41 for e in events(stack, "desktop.started")):
        time.sleep(0.05)
    if not any(e.get("properties", {}).get("duration_ms") == 41 for e in events(stack, "desktop.started")):
        failures.append("the event queued before quit_app never reached the collectors")
    driver.session = None  # the app is gone with its session
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-telemetry-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_telemetry_webdriver", failures)
