#!/usr/bin/env python3
"""Local editors in the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as root (the
workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_editors_webdriver.py <build dir> <screenshot dir>

The member signs in and finishes setup; the page's bridge then asks `editor_access` with a sync (the stand-in
companion command beside the app is installed and set up: managed by the app, signed in, VS Code found on PATH) and
`open_in_editor` for the stopped second workstation with VS Code and "~/demo": the service gets one start, the core
waits until the workstation is ready, and the stack's vscode handler logs the link. Screenshot:
webdriver-editors-opened.png."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import GUARD_S, Driver, end_road, page_call, ServiceStack, sign_in_to_shell, stopped_road  # noqa: E402

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
STOPPED = "wst_second"
LINK = "vscode://vscode-remote/ssh-remote+wst-second.quarn/home/dev/demo"


def logged_links():
    try:
        with open(os.path.join(BUILD, "local-stack", "editor-links.log")) as f:
            return f.read().splitlines()
    except OSError:
        return []


stack = ServiceStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear after signing in")

    access = page_call(driver, "editor_access", {"sync": True})
    got = access.get("ok") if isinstance(access, dict) else None
    if not isinstance(got, dict):
        raise SystemExit(f"editor_access failed: {access}")
    if got.get("managed_by") != "app" or got.get("signed_in") is not True or got.get("error") is not None:
        failures.append(f"editor_access answered {json.dumps(got)}")
    if {"id": "vscode", "label": "VS Code", "opens_workstation": True} not in (got.get("editors") or []):
        failures.append(f"VS Code is not listed: {got.get('editors')}")
    if not (got.get("key_fingerprint") or "").startswith("SHA256:"):
        failures.append(f"no key fingerprint: {got.get('key_fingerprint')}")

    before = logged_links()
    opened = page_call(driver, "open_in_editor", {"workstationId": STOPPED, "editor": "vscode", "path": "~/demo"})
    if opened != {"ok": {"alias": "wst-second.quarn", "opened_workstation": True}}:
        failures.append(f"open_in_editor answered {opened}")
    starts = stack.count("POST", f"/v1/workstations/{STOPPED}/start")
    if starts != 1:
        failures.append(f"{starts} start requests, not one")
    # The handler runs on its own after the opener launched it: its line comes when it comes.
    end = time.monotonic() + GUARD_S
    while LINK not in logged_links()[len(before):] and time.monotonic() < end:
        time.sleep(0.05)
    if LINK not in logged_links()[len(before):]:
        failures.append(f"the handler didn't log {LINK}: {logged_links()[len(before):]}")
    driver.shot("webdriver-editors-opened.png")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-editors-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_editors_webdriver", failures)
