#!/usr/bin/env python3
"""A finished turn's desktop notification in the real app on the local stack: the time from the demo agent's watch
line that the discussion is idle again to the Notify call on the stack's bus (dbus-monitor's delivery time), as a
ratio to `notify-send` reaching the same daemon in the same run (goal: at most 3x). The window's focus is taken
away first; the samples of the two sides are taken in turns; medians. Run as root inside a display, for example:
tests/fixtures/desktop/gui-session -- bench/notify_bench.py build

  notify_bench.py <build dir> [samples]

Prints the figures, also written as JSON to <build dir>/notify-bench.json."""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from webdriver import (  # noqa: E402
    GUARD_S, BusMonitor, Driver, ServiceStack, app_window, page_call, set_focus, sign_in_to_ready, until)

BUILD = os.path.abspath(sys.argv[1])
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 8
failures = []


def idle_line_at(demo, after_ms):
    """When the watch sent d_demo_hello's idle line (ms since the epoch), the first after `after_ms`."""
    try:
        with open(os.path.join(demo, "watch-lines.log")) as f:
            for line in f:
                at, _, text = line.partition(" ")
                if int(at) > after_ms and '"discussion":"d_demo_hello"' in text and '"state":"idle"' in text:
                    return int(at)
    except OSError:
        pass
    return None


stack = ServiceStack(BUILD, True, [])
home = os.path.join(stack.temp, "workstation-home")
os.makedirs(home)
stack.service_args = ("--demo-home", home)
driver = monitor = None
try:
    stack.start_bus()
    stack.start_dunst()
    monitor = BusMonitor(stack.env)
    facts = stack.start_service()
    if "demo" not in facts:
        raise SystemExit(f"the stack has no demo workstation: {facts.get('no-workstation')}")
    workstation, demo = facts["workstation"].split(" ")[0], facts["demo"]
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), BUILD, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if driver.find("[data-testid=sign-in]", GUARD_S) is None or not sign_in_to_ready(driver):
        raise SystemExit("the app did not reach the ready screen")
    # The workstation's page attaches it: the list and the watch.
    driver.run("document.querySelector('[data-testid=workstation-button] button')?.click(); return null")
    driver.click("Open workstation", 30)
    if not until(lambda: driver.run("return document.querySelector('[data-testid=workstation-page]')?.dataset.connection")
                 == "connected"):
        raise SystemExit("the workstation did not connect")
    driver.run("window.__focus = []; window.__core.listen('window:focus-changed', (e) => window.__focus.push(e.payload));"
               " return null")
    set_focus(stack.env, app_window(stack.env))
    set_focus(stack.env, None)
    lost = lambda: (driver.run("return window.__focus") or [None])[-1] is False  # noqa: E731
    if not until(lost, 5):
        # Without a window manager GTK hears no focus change from xdotool: the framework's own event tells the page.
        page_call(driver, "event.emit", {"event": "window:focus-changed", "payload": False})
        if not until(lost, 30):
            raise SystemExit("the page did not hear it lost the focus")
    ours, peers = [], []
    for i in range(SAMPLES):
        calls = len(monitor.notify_calls())
        sent_ms = int(time.time() * 1000)
        sent = page_call(driver, "host_send", {
            "workstationId": workstation, "discussionId": "d_demo_hello", "delivery": "now",
            "message": f"hello {i}", "messageId": f"m_bench_{i}", "attachments": None, "choice": {}})
        if "ok" not in sent:
            raise SystemExit(f"the message could not be sent: {sent}")
        if not until(lambda: len(monitor.notify_calls()) > calls):
            raise SystemExit("a finished turn gave no Notify call")
        idle = until(lambda: idle_line_at(demo, sent_ms), 10)
        if idle is None:
            raise SystemExit("the watch wrote no idle line")
        ours.append(monitor.notify_calls()[calls]["at"] * 1000 - idle)
        calls = len(monitor.notify_calls())
        t0 = time.time()
        subprocess.run(["notify-send", "-a", "QuarnOS", "Baseline", f"sample {i}"], env=stack.env, check=True)
        if not until(lambda: len(monitor.notify_calls()) > calls):
            raise SystemExit("notify-send gave no Notify call")
        peers.append((monitor.notify_calls()[calls]["at"] - t0) * 1000)
    figures = {"samples": SAMPLES, "idle_line_to_notify_ms": statistics.median(ours),
               "notify_send_to_notify_ms": statistics.median(peers), "all_ours_ms": ours, "all_peers_ms": peers}
    figures["ratio"] = figures["idle_line_to_notify_ms"] / figures["notify_send_to_notify_ms"]
    print(json.dumps(figures))
    row = {"name": "idle watch line to Notify vs notify-send", "ours": figures["idle_line_to_notify_ms"],
           "peer": figures["notify_send_to_notify_ms"], "ratio": figures["ratio"], "goal": 3, "better": "lower",
           "unit": "ms"}
    print("ROW " + json.dumps(row, separators=(",", ":")), flush=True)
    with open(os.path.join(BUILD, "notify-bench.json"), "w") as f:
        json.dump(figures, f)
except SystemExit as stop:
    failures.append(str(stop))
finally:
    if monitor:
        monitor.stop()
    if driver:
        driver.stop()
    stack.stop()

for f in failures:
    print(f"FAIL: {f}", file=sys.stderr)
sys.exit(1 if failures else 0)
