#!/usr/bin/env python3
"""A preview of the workstation's web page in the real app on the local stack of scripts/run, driven through
WebKitWebDriver with commands from the interface's page: run inside tests/fixtures/desktop/gui-session.

  preview_road_webdriver.py <build dir> <screenshot dir>

The member signs in; the service's browser access answers the address of port 3000 (served over TLS by the stack's
test authority, which test builds trust in previews only); `preview_view_open` shows it over the main window with a
watermark of quotes and angle brackets; a real click while picking gives the third menu button's selector and the
error the page logged; then a screenshot of the whole screen (preview-road.png)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    DemoStack, GUARD_S, Driver, end_road, page_call, sign_in_to_shell, stopped_road, until)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
SCREEN_SHOT = os.path.join(BUILD, "tests", "screen_shot")
WATERMARK = 'Local Member "QA" <member@local.quarnos>'
BOUNDS = {"x": 300, "y": 120, "width": 640, "height": 420}
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def events(driver, name):
    return driver.run("return (window.__road || []).filter((e) => e.event === arguments[0])", name) or []


stack = DemoStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the application shell did not appear")
    driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        window.__road = [];
        const names = ['preview-loading', 'preview-picked', 'preview-pick-ended'];
        Promise.all(names.map((n) => window.__core.listen(n, (e) => window.__road.push(
          { event: e.event, payload: e.payload })))).then(() => done(null));
    """, "args": []})

    # The address the service gives for the workstation's port 3000.
    access = page_call(driver, "api", {"method": "POST", "path": "/v1/workstations/wst_local/access",
                                       "body": {"target": "browser", "port": 3000}})
    url = ((access.get("ok") or {}).get("body") or {}).get("url") if isinstance(access, dict) else None
    if not isinstance(url, str) or not url.startswith("https://"):
        raise SystemExit(f"the browser access answered {access!r}")

    check("watermark", page_call(driver, "preview_view_watermark", {"text": WATERMARK}), {"ok": None})
    check("open", page_call(driver, "preview_view_open", {"key": "port-3000", "url": url, "bounds": BOUNDS}),
          {"ok": None})
    # The first load may fail on the certificate before its retry: a finished load is a start, not the page.
    if not until(lambda: {"event": "preview-loading", "payload": {"isLoading": False}} in events(driver,
                                                                                                "preview-loading")):
        raise SystemExit(f"the preview never finished loading: {events(driver, 'preview-loading')!r}")

    # A real click on the third menu button while picking: its selector, its text and the page's logged error.
    check("pick", page_call(driver, "preview_view_pick", {"isPicking": True}), {"ok": None})
    rect = driver.call("GET", driver.s("/window/rect"))
    frame = driver.run("return [outerWidth - innerWidth, outerHeight - innerHeight]")
    x = rect["x"] + frame[0] + BOUNDS["x"] + 120
    y = rect["y"] + frame[1] + BOUNDS["y"] + 20 + 2 * 48 + 20
    # A click that comes before the view takes input is lost on a loaded machine, and nothing else would tell:
    # picking stays on until a pick arrives, so the click is repeated until one does.
    picked = None
    end = time.monotonic() + GUARD_S
    while not picked and time.monotonic() < end:
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=stack.env, check=True)
        picked = until(lambda: events(driver, "preview-picked"), 10)
    if not picked:
        raise SystemExit("no pick arrived from the clicks")
    got = picked[0]["payload"]
    check("picked selector", got.get("selector"), "ul#menu > li:nth-of-type(3) > button.btn.primary")
    check("picked text", got.get("text"), "Deploy now")
    if not any("deploy failed" in e for e in got.get("errors") or []):
        failures.append(f"the pick carries no page error: {got!r}")
    # The page, its watermark and the interface around it, once the pick shows the page is there.
    subprocess.run([SCREEN_SHOT, os.path.join(SHOTS, "preview-road.png")], env=stack.env, check=False)
    check("close", page_call(driver, "preview_view_close", {"key": "port-3000"}), {"ok": None})
except SystemExit as stop:
    stopped_road(failures, driver, stop, "preview-road-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()
end_road("preview_road_webdriver", failures)
