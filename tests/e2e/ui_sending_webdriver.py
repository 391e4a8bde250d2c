#!/usr/bin/env python3
"""A discussion steered from its chat tab's menu in the real app on the local stack, driven through
WebKitWebDriver: run as root (the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_sending_webdriver.py <build dir> <screenshot dir>

The demo agent plays release 2.8.0 (it takes no model choice and its sends are not repeat-safe). The member opens
"Say hello" from the board: its tab carries the session actions. Rename (F2) reaches the agent's list; "Move to
Review" is kept after a reload; Archive then Undo archives and restores it on the agent; "Copy resume command" puts
the command on the desktop's clipboard (read back with xclip); "Compact chat" reaches the agent as "/compact".
Screenshots: webdriver-sending-menu.png, -renamed.png, -archived.png, -compacted.png."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    GUARD_S, Driver, ServiceStack, end_road, local_stack, open_workstation_page, page_call, sign_in_to_shell, stopped_road)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
CHAT = "d_demo_hello"


class DemoStack(ServiceStack):
    """The service stack with the demo agent and its seeded checkout, as scripts/run starts it."""
    start_service = local_stack.Stack.start_service


def until(what, test, seconds=GUARD_S):
    """Waits for `test()` to give something true; answers it, or None after the guard (noted as a failure)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = test()
        if got:
            return got
        time.sleep(0.05)
    failures.append(f"{what} never happened")
    return None


def listed(driver, workstation):
    """The demo agent's own list, through the page's bridge: discussion identifier to entry."""
    answer = page_call(driver, "host_discussions", {"workstationId": workstation})
    return {d["discussion"]: d for d in (answer or {}).get("ok") or []}


def transcript(driver, workstation):
    answer = page_call(driver, "host_transcript", {"workstationId": workstation, "discussionId": CHAT})
    return [json.loads(line) for line in (answer or {}).get("ok") or []]


def open_menu(driver):
    """Opens the chat tab's menu with a real click on its button."""
    button = driver.find(f"[data-testid=chat-tab-{CHAT}] [title='Tab actions']", 30)
    if button is None:
        raise SystemExit(f"the chat tab with its menu is not there: {driver.run('return document.body.innerText.slice(0, 400)')}")
    driver.call("POST", driver.s(f"/element/{button}/click"), {})


def menu(driver, label):
    """Opens the chat tab's menu and picks an entry."""
    open_menu(driver)
    xpath = f"//button[@role='menuitem' and normalize-space(.) = {json.dumps(label)}]"
    end, item = time.monotonic() + 30, None
    while item is None and time.monotonic() < end:
        found = driver.call("POST", driver.s("/element"), {"using": "xpath", "value": xpath})
        item = next(iter(found.values())) if isinstance(found, dict) and "error" not in found else None
    if item is None:
        raise SystemExit(f"the menu has no entry {label}")
    driver.call("POST", driver.s(f"/element/{item}/click"), {})


def press(driver, key):
    """A real key press through the driver's actions."""
    driver.call("POST", driver.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})


def open_chat(driver):
    """The board from the workspace switcher's overview; a card opens its chat tab."""
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    if driver.find(f"[data-discussion={CHAT}]", GUARD_S) is None:
        raise SystemExit("the board did not show the demo's discussion")
    driver.run(f"document.querySelector('[data-discussion={CHAT}]').click(); return null")
    if driver.find(f"[data-testid=chat-tab-{CHAT}]", GUARD_S) is None:
        raise SystemExit("the chat tab did not open")


TITLE = ["Say hello"]
stack = DemoStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts or "demo" not in facts:
        raise SystemExit(f"the stack has no demo workstation: {facts.get('no-workstation')}")
    workstation = facts["workstation"].split(" ")[0]
    # The older agent, before the app first asks for its version.
    open(os.path.join(facts["demo"], "older"), "w").close()
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear after signing in")
    if not open_workstation_page(driver):
        raise SystemExit("the workstation page did not appear")
    version = page_call(driver, "workstation_agent_version", {"workstationId": workstation}).get("ok") or {}
    if version.get("chooses_model") or version.get("repeat_safe_sends") or version.get("turn_path") != "session_host":
        failures.append(f"the demo agent doesn't play 2.8.0: {version}")
    open_chat(driver)
    open_menu(driver)
    driver.find("[role=menu]", 30)
    driver.shot("webdriver-sending-menu.png")
    press(driver, "\ue00c")

    # Rename with F2: the dialog, a new title, Enter; the agent lists the new title.
    press(driver, "\ue032")
    field = driver.find("[data-testid=rename-input]", 30)
    if field is None:
        raise SystemExit("F2 did not open the rename dialog")
    driver.run("const i = document.querySelector('[data-testid=rename-input]'); i.select(); return null")
    driver.call("POST", driver.s(f"/element/{field}/value"), {"text": "Hello, renamed"})
    press(driver, "\ue007")
    TITLE[0] = "Hello, renamed"
    if until("the rename on the agent", lambda: listed(driver, workstation).get(CHAT, {}).get("title") == TITLE[0]):
        until("the renamed tab", lambda: TITLE[0] in (driver.run(
            f"return document.querySelector('[data-testid=chat-tab-{CHAT}]')?.textContent") or ""), 30)
    driver.shot("webdriver-sending-renamed.png")

    # Move to Review: the agent keeps the placement, and a reload of the page shows the card in Review.
    menu(driver, "Move to Review")
    until("the placement on the agent", lambda: listed(driver, workstation).get(CHAT, {}).get("chosen_status") == "review")
    driver.call("POST", driver.s("/refresh"), {})
    if driver.find("[data-testid=sidebar]", GUARD_S) is None:
        raise SystemExit("the app did not come back after the reload")
    driver.run("document.querySelector('[data-testid=workstation-button] button')?.click(); return null")
    driver.click("Open workstation", 30)
    open_chat(driver)
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    until("the card in Review after the reload", lambda: driver.run(
        f"return !!document.querySelector('[data-lane=review] [data-discussion={CHAT}]')"), 60)
    driver.run("document.querySelector('[aria-label=\"Close overview\"]')?.click(); return null")

    # Archive, then Undo from its toast.
    menu(driver, "Archive")
    until("the archive on the agent", lambda: listed(driver, workstation).get(CHAT, {}).get("archived") is True)
    if until("the toast with Undo", lambda: driver.button("Undo", 0.5) is not None, 60):
        driver.shot("webdriver-sending-archived.png")
        driver.click("Undo", 10)
        until("the restore on the agent", lambda: listed(driver, workstation).get(CHAT, {}).get("archived") is False)

    # Copy resume command, read back from the desktop's clipboard.
    open_chat(driver)
    menu(driver, "Copy resume command")
    want = f"cd ~/demo && claude --resume as_{CHAT}"

    def clipboard():
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=stack.env, capture_output=True, text=True,
                           timeout=10)
        return r.stdout if r.returncode == 0 else None
    if until("the resume command on the clipboard", lambda: clipboard() == want, 30) is None:
        failures.append(f"the clipboard holds {clipboard()!r}, not {want!r}")

    # Compact chat: the agent gets "/compact" (the older agent with no model choice).
    menu(driver, "Compact chat")
    if until("the compact message on the agent", lambda: any(
            line.get("kind") == "message_sent" and line.get("text") == "/compact" for line in transcript(driver, workstation))):
        driver.shot("webdriver-sending-compacted.png")
    toast = driver.run("return document.body.innerText.includes(\"Couldn't compact\")")
    if toast:
        failures.append("compacting showed a failure")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-sending-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_sending_webdriver", failures)
