#!/usr/bin/env python3
"""The workstation page of the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as
root (the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_workstation_webdriver.py <build dir> <screenshot dir>

The member signs in by pressing "Continue with browser" (the verification page approves itself), finishes setup,
and the shell's workstation route shows the rig's workstation as "Connected". Cutting the rig's links (the
service's "drop") shows "Reconnecting" with "Retry now", and then "Connected" again once the core's reconnect
got through (a watch of the workstation's sessions, started through the page's bridge, is what keeps the
connection wanted, as the discussions' watch will). Screenshots: webdriver-workstation-connected.png, -reconnecting.png and -reconnected.png."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import GUARD_S, Driver, local_stack  # noqa: E402

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []


class Stack(local_stack.Stack):
    def start_service(self):
        argv = [os.path.join(self.build, "tests", "quarn-local-service")]
        self.service = self.start("service", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.log("service"), text=True)
        facts = {}
        for line in self.service.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "ready":
                break
            facts[key] = value
        return facts

    def drop(self):
        self.service.stdin.write("drop\n")
        self.service.stdin.flush()
        return self.service.stdout.readline().strip()


def connection(driver):
    return driver.run("const p = document.querySelector('[data-testid=workstation-page]');"
                      " return p && p.dataset.connection")


def wait_for(driver, states, seconds):
    """The first of `states` the page shows within `seconds`, with every state it showed on the way."""
    seen, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        now = connection(driver)
        if not seen or seen[-1] != now:
            seen.append(now)
        if now in states:
            return now, seen
        time.sleep(0.05)
    return None, seen


stack = Stack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts:
        raise SystemExit(f"the stack has no workstation: {facts.get('no-workstation')}")
    for k in ("QUARN_API_URL", "QUARN_WORKOS_URL", "QUARN_TOOLS_URL", "QUARN_DASHBOARD_URL"):
        stack.env[k] = facts["api"]
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if driver.find("[data-testid=sign-in]", GUARD_S) is None:
        raise SystemExit("the sign-in screen did not appear")
    driver.click("Continue with browser")

    # A first launch on this computer: the setup's steps (a profile, the SSH key) until the shell.
    end = time.monotonic() + GUARD_S
    while driver.find("[data-testid=workstation-page]", 1) is None and time.monotonic() < end:
        for label in ("Create SSH key", "Add to QuarnOS", "Continue", "Skip"):
            if driver.button(label, 0.2) is not None:
                driver.click(label, 1)
                break
    if driver.find("[data-testid=workstation-page]", 1) is None:
        raise SystemExit("the workstation page did not appear")

    state, seen = wait_for(driver, ("connected", "failed"), GUARD_S)
    check = driver.run("return document.querySelector('[data-testid=workstation-page] h1').textContent")
    if check != "Local workstation":
        failures.append(f"the page names {check!r}, not the member's workstation")
    driver.shot("webdriver-workstation-connected.png")
    if state != "connected":
        raise SystemExit(f"the workstation did not connect: {seen}")

    # What keeps a connection wanted after a drop is what it carries: here a watch of the workstation's sessions,
    # as the discussions will hold one, started through the page's own bridge.
    watched = driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        window.__core.invoke('host_watch_start', { workstationId: arguments[0] })
          .then(() => done('watching'), (e) => done(String(e && e.message || JSON.stringify(e))));
    """, "args": [facts["workstation"].split(" ")[0]]})
    if watched != "watching":
        raise SystemExit(f"the workstation's sessions could not be watched: {watched}")

    answer = stack.drop()
    if answer != "dropped":
        raise SystemExit(f"the rig did not cut its links: {answer}")
    state, seen = wait_for(driver, ("reconnecting", "failed"), GUARD_S)
    if state != "reconnecting":
        failures.append(f"after the cut the page did not show a reconnect: {seen}")
    else:
        if driver.button("Retry now", 5) is None:
            failures.append("the reconnect banner offers no \"Retry now\"")
        driver.shot("webdriver-workstation-reconnecting.png")
    state, seen = wait_for(driver, ("connected", "failed"), GUARD_S)
    if state != "connected":
        failures.append(f"the workstation did not connect again: {seen}")
    driver.shot("webdriver-workstation-reconnected.png")
except SystemExit as stop:
    failures.append(str(stop))
    if driver and driver.session:
        driver.shot("webdriver-workstation-failure.png")
        failures.append("page: " + json.dumps(driver.run("return document.body.innerText.slice(0, 400)")))
finally:
    if driver:
        driver.stop()
    stack.stop()

for f in failures:
    print(f"FAIL: {f}", file=sys.stderr)
print(f"ui_workstation_webdriver: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
