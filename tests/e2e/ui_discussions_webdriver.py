#!/usr/bin/env python3
"""The discussion board of the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as
root (the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_discussions_webdriver.py <build dir> <screenshot dir>

The member signs in and opens the Board: the demo agent's seeded discussions stand in their lanes, the one the
agent lists with the member's placement in Review (through the real core's list) and finished ones in Done, the
archived one nowhere. A message sent through the page's bridge puts its card in Working, and the watched finish in
Unread, with no toast. Cutting the rig's links and getting them back reloads the list (a placement made meanwhile
through the bridge shows), and the Review card stays.
Screenshots: webdriver-discussions-board.png, -working.png, -unread.png and -reconnected.png."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import GUARD_S, Driver, ServiceStack, end_road, local_stack, open_workstation_page, sign_in_to_shell, stopped_road  # noqa: E402

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []


class DemoStack(ServiceStack):
    """The service stack with the demo agent and its seeded checkout, as scripts/run starts it."""
    start_service = local_stack.Stack.start_service


def lanes(driver):
    """Each lane's card identifiers, as the board shows them."""
    return driver.run("""
        const out = {};
        for (const lane of document.querySelectorAll('[data-lane]'))
          out[lane.dataset.lane] = [...lane.querySelectorAll('[data-discussion]')].map((c) => c.dataset.discussion);
        return out;""")


def lane_of(driver, discussion):
    for lane, cards in (lanes(driver) or {}).items():
        if discussion in cards:
            return lane
    return None


def wait_lane(driver, discussion, wanted, seconds):
    """Waits for the card to stand in `wanted`; answers the lanes it stood in on the way."""
    seen, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        now = lane_of(driver, discussion)
        if not seen or seen[-1] != now:
            seen.append(now)
        if now == wanted:
            return True, seen
        time.sleep(0.05)
    return False, seen


def connection(driver):
    return driver.run("const p = document.querySelector('[data-testid=workstation-page]');"
                      " return p && p.dataset.connection")


stack = DemoStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts:
        raise SystemExit(f"the stack has no workstation: {facts.get('no-workstation')}")
    workstation = facts["workstation"].split(" ")[0]
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear after signing in")
    # The shell opens at home; the sidebar's workstation button opens the workstation's page.
    if not open_workstation_page(driver):
        raise SystemExit("the workstation page did not appear")

    # The board is the overview's first tab: opened from the workspace switcher's "Overview".
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    if driver.find("[data-testid=discussion-board]", GUARD_S) is None:
        raise SystemExit("the board did not appear")
    placed, seen = wait_lane(driver, "d_demo_plan", "review", GUARD_S)
    if not placed:
        raise SystemExit(f"the discussion the agent lists in review is not in Review: {seen}")
    shown = lanes(driver)
    for d in ("d_demo_hello", "d_demo_edit", "d_demo_docs"):
        if d not in shown.get("done", []):
            failures.append(f"{d} is not in Done: {shown}")
    if "d_demo_fail" not in shown.get("failed", []):
        failures.append(f"the failed discussion is not in Failed: {shown}")
    if any("d_demo_old" in cards for cards in shown.values()):
        failures.append(f"the archived discussion is on the board: {shown}")
    driver.shot("webdriver-discussions-board.png")

    # A message through the page's own bridge: the demo agent's two-second turn, seen through the watch.
    sent = driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        window.__core.invoke('host_send', { workstationId: arguments[0], discussionId: 'd_demo_hello', delivery: 'now',
            message: 'hello from the road', messageId: 'm_road_1', attachments: null, choice: {} })
          .then(() => done('sent'), (e) => done(String(e && e.message || JSON.stringify(e))));
    """, "args": [workstation]})
    if sent != "sent":
        raise SystemExit(f"the message could not be sent: {sent}")
    working, seen = wait_lane(driver, "d_demo_hello", "working", GUARD_S)
    if not working:
        failures.append(f"the card did not move to Working: {seen}")
    else:
        driver.shot("webdriver-discussions-working.png")
    unread, seen = wait_lane(driver, "d_demo_hello", "unread", GUARD_S)
    if not unread:
        failures.append(f"the finished turn did not move the card to Unread: {seen}")
    toast = driver.run("return document.body.innerText.includes('Session finished')")
    if toast:
        failures.append("a watched finish showed a toast")
    driver.shot("webdriver-discussions-unread.png")

    # The rig's links cut and back: the list is loaded again and the member's placement holds. A placement made
    # behind the window's back (through the bridge, as another window would) shows only once the list is reloaded.
    placed = driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        window.__core.invoke('host_set_status', { workstationId: arguments[0], discussionId: 'd_demo_edit',
            status: 'review' }).then(() => done('placed'), (e) => done(String(e && e.message || JSON.stringify(e))));
    """, "args": [workstation]})
    if placed != "placed":
        raise SystemExit(f"the placement could not be made: {placed}")
    if lane_of(driver, "d_demo_edit") != "done":
        failures.append(f"the placement showed before a reload: {lanes(driver)}")
    # Each dial asks the service for access: a later ask is the fact of a reconnect, which may well be over before
    # the page is back on screen to show "reconnecting".
    dials = stack.count("POST", f"/v1/workstations/{workstation}/access")
    # The engine's connection strip on the board: what it says while the link is down, however briefly.
    driver.run("window.__strips = []; new MutationObserver(() => {"
               " const s = document.querySelector('[data-testid=engine-strip]');"
               " if (s && window.__strips[window.__strips.length - 1] !== s.innerText) window.__strips.push(s.innerText);"
               " }).observe(document.body, { childList: true, subtree: true, characterData: true }); return null")
    answer = stack.drop()
    if answer != "dropped":
        raise SystemExit(f"the rig did not cut its links: {answer}")
    # Back to the workstation's page: the overview closed, then the sidebar's workstation button.
    driver.run("document.querySelector('[aria-label=\"Close overview\"]')?.click(); return null")
    driver.run("document.querySelector('[data-testid=workstation-button] button')?.click(); return null")
    driver.click("Open workstation", 30)
    end, seen = time.monotonic() + GUARD_S, []
    while time.monotonic() < end:
        now = connection(driver)
        if not seen or seen[-1] != now:
            seen.append(now)
        if now == "connected" and stack.count("POST", f"/v1/workstations/{workstation}/access") > dials:
            break
        time.sleep(0.05)
    if seen[-1:] != ["connected"] or stack.count("POST", f"/v1/workstations/{workstation}/access") <= dials:
        failures.append(f"the workstation did not reconnect: {seen}")
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    reloaded, seen = wait_lane(driver, "d_demo_edit", "review", GUARD_S)
    if not reloaded:
        failures.append(f"the reconnect didn't reload the list: {seen}")
    if lane_of(driver, "d_demo_plan") != "review":
        failures.append(f"after the reconnect the Review card moved: {lanes(driver)}")
    driver.shot("webdriver-discussions-reconnected.png")
    strips = driver.run("return window.__strips") or []
    if not any(t.startswith("Disconnected") and "Retry now" in t for t in strips):
        failures.append(f"the connection strip never said the engine was disconnected: {strips}")
    # The strip goes once the engine's stream is followed again, which may come after the list's reload.
    end = time.monotonic() + GUARD_S
    while driver.run("return !!document.querySelector('[data-testid=engine-strip]')") and time.monotonic() < end:
        time.sleep(0.05)
    if driver.run("return !!document.querySelector('[data-testid=engine-strip]')"):
        failures.append("the connection strip stayed after the reconnect")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-discussions-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_discussions_webdriver", failures)
