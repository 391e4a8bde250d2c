#!/usr/bin/env python3
"""The desktop integration in the real app on the local stack of scripts/run, driven through WebKitWebDriver with
commands from the page: run inside tests/fixtures/desktop/gui-session (dunst runs on the stack's bus).

  desktop_road_webdriver.py <build dir> <screenshot dir>

The member signs in; the signal stream connects ("signals_connected" answers true). A workspace link opened with
`gio open` in the stack's desktop raises the unmapped "main"; the interface's frame takes the link, so
`take_deep_link` then answers null. A
pull-request notification shows in dunst (screenshot desktop-notification.png, the notification's own window) and a
click on it gives the record once. A link to the member's workspace naming a coding agent opens its sign-in
(desktop-road-sign-in.png). A signal from the service gives "pull-request-updates". Screenshots also:
desktop-road-ready.png."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    GUARD_S, Driver, end_road, page_call, ServiceStack, sign_in_to_ready, stopped_road, until, viewable, window_png)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def events(driver, name):
    return driver.run("return (window.__road || []).filter((e) => e.event === arguments[0])", name) or []


stack = ServiceStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    stack.start_dunst()
    facts = stack.start_service()
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if driver.find("[data-testid=sign-in]", GUARD_S) is None:
        raise SystemExit("the sign-in screen did not appear")
    if not sign_in_to_ready(driver):
        raise SystemExit("the ready screen did not appear")
    driver.shot("desktop-road-ready.png")
    # What the page hears of the desktop integration, from here on.
    driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        window.__road = [];
        const names = ['deep-link', 'pull-request-notification-opened', 'pull-request-updates', 'signals-connected'];
        Promise.all(names.map((n) => window.__core.listen(n, (e) => window.__road.push(
          { event: e.event, payload: e.payload, at: performance.timeOrigin + performance.now() }))))
          .then(() => done(null));
    """, "args": []})

    # The signal stream follows the member's credential and organization.
    if not until(lambda: page_call(driver, "signals_connected") == {"ok": True}):
        failures.append("the signal stream did not connect")

    # A workspace link through the desktop's handler raises the unmapped main window; the page takes it once.
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^QuarnOS$"], capture_output=True,
                           text=True, env=stack.env).stdout.split()
    main = found[0] if found else ""
    if main:
        subprocess.run(["xdotool", "windowunmap", "--sync", main], env=stack.env)
    # What `scripts/local-stack open LINK` runs, in the stack's desktop.
    opened = subprocess.run(["gio", "open", "quarn://workstation/my-ws?sign_in=codex"], env=stack.env,
                            capture_output=True, text=True, timeout=GUARD_S)
    check("gio open", (opened.returncode, opened.stderr), (0, ""))
    if not until(lambda: events(driver, "deep-link")):
        failures.append("no deep-link event")
    check("main raised", bool(main) and bool(until(lambda: viewable(main))), True)
    # The interface's frame listens for "deep-link" and takes the link itself, once: nothing is left to take.
    check("take_deep_link after the frame took it", page_call(driver, "take_deep_link"), {"ok": None})
    # A link to the member's workspace that names a coding agent opens its sign-in on the workspace's workstation.
    opened = subprocess.run(["gio", "open", "quarn://workstation/local?sign_in=codex"], env=stack.env,
                            capture_output=True, text=True, timeout=GUARD_S)
    check("gio open with sign_in", (opened.returncode, opened.stderr), (0, ""))
    if not until(lambda: "Sign in to Codex" in (driver.run("return document.body.innerText") or "")):
        failures.append("the link's sign_in opened no \"Sign in to Codex\"")
    driver.shot("desktop-road-sign-in.png")

    # A pull-request notification in dunst, and a click on it.
    shown = page_call(driver, "notify_pull_request", {
        "workspaceId": "wsp_local", "repository": "acme/app", "number": 7, "title": "Checks passed",
        "body": "acme/app #7 is ready to merge", "isSilent": False})
    check("notify_pull_request", shown, {"ok": None})
    popup = until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Dunst"],
                                         capture_output=True, text=True, env=stack.env).stdout.split())
    if not popup:
        failures.append("dunst shows no notification")
    else:
        if not window_png(popup[0], os.path.join(SHOTS, "desktop-notification.png")):
            failures.append("the notification could not be captured")
        subprocess.run(["xdotool", "mousemove", "--window", popup[0], "10", "10", "click", "1"], env=stack.env)
        if not until(lambda: events(driver, "pull-request-notification-opened")):
            failures.append("the click gave no pull-request-notification-opened")
        check("take_pull_request_notification", page_call(driver, "take_pull_request_notification"),
              {"ok": {"workspace_id": "wsp_local", "repository": "acme/app", "number": 7}})
        check("take_pull_request_notification again", page_call(driver, "take_pull_request_notification"),
              {"ok": None})
        check("one click event", len(events(driver, "pull-request-notification-opened")), 1)

    # A signal from the service.
    streams, _ = stack.signal()
    check("streams signalled", streams, 1)
    if not until(lambda: events(driver, "pull-request-updates")):
        failures.append("the signal gave no pull-request-updates")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "desktop-road-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("desktop_road_webdriver", failures)
