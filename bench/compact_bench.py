#!/usr/bin/env python3
""""Compact chat" in the real app on the local stack: the time from the click on the menu entry to the demo agent's
receipt of "/compact" (the time of its message_sent line), as a ratio to a bare `host_send` of the same text through
the page's bridge, timed the same way in the same run (goal: at most 1.5x). The two are taken in turn, each once the
agent's previous turn has ended, and their medians compared. Run as root inside a display, for example:
tests/fixtures/desktop/gui-session -- bench/compact_bench.py build

  compact_bench.py <build dir> [samples]

Prints the figures, also written as JSON to <build dir>/compact-bench.json."""
import json
import os
import statistics
import sys
import time
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from webdriver import GUARD_S, Driver, ServiceStack, local_stack, page_call  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 10
CHAT = "d_demo_hello"
failures = []


class DemoStack(ServiceStack):
    start_service = local_stack.Stack.start_service


def lines(driver, workstation):
    answer = page_call(driver, "host_transcript", {"workstationId": workstation, "discussionId": CHAT})
    return [json.loads(x) for x in (answer or {}).get("ok") or []]


def idle_count(driver, workstation):
    """How many /compact messages the agent has received, once its last turn has ended (None while it works)."""
    got = lines(driver, workstation)
    if not got or got[-1].get("kind") != "state_changed" or got[-1].get("state") != "idle":
        return None
    return [x for x in got if x.get("kind") == "message_sent" and x.get("text") == "/compact"]


def wait_idle(driver, workstation):
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        got = idle_count(driver, workstation)
        if got is not None:
            return got
        time.sleep(0.05)
    raise SystemExit("the demo agent's turn never ended")


def receipt(driver, workstation, before):
    """The agent's time (ms since the epoch) of the next /compact after `before` of them."""
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        sent = [x for x in lines(driver, workstation) if x.get("kind") == "message_sent" and x.get("text") == "/compact"]
        if len(sent) > before:
            return datetime.fromisoformat(sent[before]["time"].replace("Z", "+00:00")).timestamp() * 1000
        time.sleep(0.02)
    raise SystemExit("the agent never received /compact")


stack = DemoStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts:
        raise SystemExit(f"the stack has no workstation: {facts.get('no-workstation')}")
    workstation = facts["workstation"].split(" ")[0]
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), BUILD, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if driver.find("[data-testid=sign-in]", GUARD_S) is None:
        raise SystemExit("the sign-in screen did not appear")
    driver.click("Continue with browser")
    end = time.monotonic() + GUARD_S
    while driver.find("[data-testid=sidebar]", 1) is None and time.monotonic() < end:
        for label in ("Create SSH key", "Add to QuarnOS", "Continue", "Skip"):
            if driver.button(label, 0.2) is not None:
                driver.click(label, 1)
                break
    driver.run("document.querySelector('[data-testid=workstation-button] button')?.click(); return null")
    driver.click("Open workstation", 30)
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    if driver.find(f"[data-discussion={CHAT}]", GUARD_S) is None:
        raise SystemExit("the board did not show the demo's discussion")
    driver.run(f"document.querySelector('[data-discussion={CHAT}]').click(); return null")
    if driver.find(f"[data-testid=chat-tab-{CHAT}] [title='Tab actions']", GUARD_S) is None:
        raise SystemExit("the chat tab did not open")
    clicks, bare = [], []
    for i in range(SAMPLES):
        # The menu entry, clicked by the page itself so the click's time is the page's clock.
        before = len(wait_idle(driver, workstation))
        driver.run(f"document.querySelector('[data-testid=chat-tab-{CHAT}] [title=\"Tab actions\"]').click(); return null")
        if driver.find("[role=menuitem]", 30) is None:
            raise SystemExit("the menu did not open")
        clicked = driver.run("""
            const item = [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'Compact chat');
            if (!item) return null;
            const at = performance.timeOrigin + performance.now();
            item.click();
            return at;""")
        if clicked is None:
            raise SystemExit("the menu has no Compact chat")
        clicks.append(receipt(driver, workstation, before) - clicked)
        # The bare command from the page's bridge.
        before = len(wait_idle(driver, workstation))
        sent = driver.call("POST", driver.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            const at = performance.timeOrigin + performance.now();
            window.__core.invoke('host_send', { workstationId: arguments[0], discussionId: arguments[1], delivery: 'now',
                message: '/compact', messageId: null, attachments: null, choice: {} })
              .then(() => done(at), (e) => done(null));
        """, "args": [workstation, CHAT]})
        if sent is None:
            raise SystemExit("the bare host_send failed")
        bare.append(receipt(driver, workstation, before) - sent)
    figures = {"samples": SAMPLES, "compact_click_to_receipt_ms": statistics.median(clicks),
               "bare_host_send_to_receipt_ms": statistics.median(bare)}
    figures["ratio"] = figures["compact_click_to_receipt_ms"] / figures["bare_host_send_to_receipt_ms"]
    print(json.dumps(figures))
    row = {"name": "Compact chat click to the agent vs a bare host_send", "ours": figures["compact_click_to_receipt_ms"],
           "peer": figures["bare_host_send_to_receipt_ms"], "ratio": figures["ratio"], "goal": 1.5,
           "better": "lower", "unit": "ms"}
    print("ROW " + json.dumps(row, separators=(",", ":")), flush=True)
    with open(os.path.join(BUILD, "compact-bench.json"), "w") as f:
        json.dump(figures, f)
except SystemExit as stop:
    failures.append(str(stop))
finally:
    if driver:
        driver.stop()
    stack.stop()

for f in failures:
    print(f"FAIL: {f}", file=sys.stderr)
sys.exit(1 if failures else 0)
