#!/usr/bin/env python3
"""Notifications, the badge, the session host's restart to update, the coding agents' sign-in and the memories in
the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as root (the workstation rig
needs it) inside tests/fixtures/desktop/gui-session; dunst runs on the stack's bus.

  ui_notifications_webdriver.py <build dir> <screenshot dir>

The new member signs in, chooses the organization and goes through the setup: the AI agents step shows Claude Code
signed in and Codex not; Codex signs in with a typed code. On the workstation's page, with the window's focus
taken away (xdotool), a message sent through the page's bridge finishes its turn: the app calls Notify on the
stack's bus, dunst shows it and a click opens the discussion; the launcher-entry signal carries the count up. An
"oom" turn of the open discussion raises the out-of-memory notice; a staged update raises the update-waiting
notice and "Restart to update" restarts the session host. The memories view lists the demo's memories and takes a
new one. The usage popover beside the discussion's composer shows the watch's usage windows and the signed-in
account; the settings' agents section signs Codex out and turns the finished notifications off, and the new
session's agent choice then offers Codex's sign-in. Screenshots: webdriver-notifications-*.png and
notifications-dunst.png."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    GUARD_S, BusMonitor, Driver, ServiceStack, app_window, dunst_popup, end_road, page_call, press, set_focus,
    stopped_road, type_into, until, window_png, xpath_click)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
notes = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def state_of(driver, css, key):
    return driver.run(f"const e = document.querySelector({json.dumps(css)}); return e && e.dataset[{json.dumps(key)}]")


def wait_state(driver, css, key, want, seconds=GUARD_S):
    return until(lambda: state_of(driver, css, key) == want, seconds) is not None


def notified(monitor, words):
    return [m for m in monitor.notify_calls() if words in m["text"]]


def send(driver, workstation, discussion, text, message_id):
    return page_call(driver, "host_send", {
        "workstationId": workstation, "discussionId": discussion, "delivery": "now", "message": text,
        "messageId": message_id, "attachments": None, "choice": {}})


def open_workstation_page(driver):
    driver.run("document.querySelector('[data-testid=workstation-button] button')?.click(); return null")
    driver.click("Open workstation", 30)
    return wait_state(driver, "[data-testid=workstation-page]", "connection", "connected")


stack = ServiceStack(BUILD, True, [])
home = os.path.join(stack.temp, "workstation-home")
os.makedirs(home)
stack.service_args = ("--new-member", "--demo-home", home)
driver = None
monitor = None
try:
    stack.start_bus()
    stack.start_dunst()
    monitor = BusMonitor(stack.env)
    facts = stack.start_service()
    if "workstation" not in facts:
        raise SystemExit(f"the stack has no workstation: {facts.get('no-workstation')}")
    workstation = facts["workstation"].split(" ")[0]
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if driver.find("[data-testid=sign-in]", GUARD_S) is None:
        raise SystemExit("the sign-in screen did not appear")

    # The new member: the browser sign-in, the organization, then the setup's steps.
    driver.click("Continue with browser")
    if driver.find("[data-testid=choose-organization]") is None:
        raise SystemExit("the organization chooser did not appear")
    driver.click("Local organization")
    if driver.find("[data-testid=setup-ssh-key]") is None:
        raise SystemExit("the setup's SSH key step did not appear")
    offered = until(lambda: next((l for l in ("Create SSH key", "Add to QuarnOS") if driver.button(l, 0.3)), None))
    if offered:
        driver.click(offered)
    driver.button("Continue")
    driver.click("Continue")
    if driver.find("[data-testid=setup-ai-agents]") is None:
        raise SystemExit("the setup's AI agents step did not appear")
    rows = "[data-testid=sign-in-rows] li[data-tool={}]"
    if not wait_state(driver, rows.format("codex"), "state", "signed_out"):
        failures.append(f"Codex is not shown signed out: {state_of(driver, rows.format('codex'), 'state')}")
    check("Claude Code's state", state_of(driver, rows.format("claude-code"), "state"), "signed_in")
    driver.shot("webdriver-notifications-agents.png")

    # Codex signs in: the page to open, then the code typed from it.
    xpath_click(driver, "//li[@data-tool='codex']//button[normalize-space(.)='Sign in']")
    dialog = "[data-testid=sign-in-dialog]"
    if not wait_state(driver, dialog, "step", "prompt"):
        raise SystemExit(f"the sign-in shows no prompt: {state_of(driver, dialog, 'step')}")
    driver.click("Open sign-in page")
    browser_log = os.path.join(stack.logs, "browser.log")
    opened = until(lambda: os.path.exists(browser_log) and "https://auth.openai.com/demo" in open(browser_log).read(), 30)
    check("the sign-in page went to the browser", bool(opened), True)
    type_into(driver, "[data-testid=sign-in-code-field]", "DEMO-4821")
    driver.shot("webdriver-notifications-sign-in-code.png")
    xpath_click(driver, "//div[@data-testid='sign-in-dialog']//button[normalize-space(.)='Continue']")
    if not wait_state(driver, dialog, "step", "done"):
        failures.append(f"the sign-in did not finish: {state_of(driver, dialog, 'step')}")
    driver.shot("webdriver-notifications-signed-in.png")
    xpath_click(driver, "//div[@role='dialog']//button[normalize-space(.)='Close']")
    if not wait_state(driver, rows.format("codex"), "state", "signed_in"):
        failures.append(f"Codex is not shown signed in: {state_of(driver, rows.format('codex'), 'state')}")
    driver.click("Continue")
    if driver.find("[data-testid=sidebar]") is None:
        raise SystemExit("the shell did not appear after the setup")
    if not open_workstation_page(driver):
        raise SystemExit("the workstation did not connect")

    # The window loses the focus; a turn finishes in the background.
    driver.run("window.__focus = []; window.__core.listen('window:focus-changed', (e) => window.__focus.push(e.payload));"
               " return null")
    main = app_window(stack.env)
    set_focus(stack.env, main)
    set_focus(stack.env, None)
    lost = lambda: (driver.run("return window.__focus") or [None])[-1] is False  # noqa: E731
    if not until(lost, 5):
        # Under Xvfb without a window manager GTK hears no focus change from xdotool: the framework's own event
        # then tells the page, through the same listener.
        notes.append("xdotool's focus change did not reach GTK; the page was told through event.emit")
        page_call(driver, "event.emit", {"event": "window:focus-changed", "payload": False})
        if not until(lost, 30):
            failures.append(f"the page did not hear it lost the focus: {driver.run('return window.__focus')}")
    badge_before = (monitor.badge_counts() or [0])[-1]
    calls_before = len(monitor.notify_calls())
    sent = send(driver, workstation, "d_demo_hello", "hello from the background", "m_notify_1")
    if "ok" not in sent:
        raise SystemExit(f"the message could not be sent: {sent}")
    if not until(lambda: len(monitor.notify_calls()) > calls_before):
        raise SystemExit("no Notify call on the stack's bus after the turn finished")
    check("the notification's title", "Say hello" in monitor.notify_calls()[calls_before]["text"], True)
    if badge_before + 1 not in (until(lambda: [c for c in monitor.badge_counts() if c > badge_before], 30) or []):
        failures.append(f"the launcher entry never counted the unread finish: {monitor.badge_counts()} (before {badge_before})")
    popup = until(lambda: dunst_popup(stack.env))
    if not popup:
        raise SystemExit("dunst shows no notification")
    window_png(popup, os.path.join(SHOTS, "notifications-dunst.png"))
    subprocess.run(["xdotool", "mousemove", "--window", popup, "10", "10", "click", "1"], env=stack.env)
    route = "return document.querySelector('main')?.dataset.route"
    if not until(lambda: driver.run(route) == "chat", 30):
        failures.append(f"the click did not open the discussion: {driver.run(route)}")
    driver.shot("webdriver-notifications-opened.png")

    # The open discussion's agent runs out of memory: a live transcript raises the notice.
    calls_before = len(monitor.notify_calls())
    sent = send(driver, workstation, "d_demo_hello", "load everything, oom if you must", "m_notify_2")
    if "ok" not in sent:
        failures.append(f"the oom message could not be sent: {sent}")
    elif not until(lambda: notified(monitor, "out of memory"), 60):
        failures.append("no out-of-memory notice")

    # A staged update: the watch tells of it, the page offers the restart, and the restart installs it.
    if not open_workstation_page(driver):
        raise SystemExit("the workstation page did not come back")
    check("staging", stack.stage(), "staged")
    control = "[data-testid=restart-to-update]"
    if not until(lambda: notified(monitor, "update waiting"), 60):
        failures.append("no update-waiting notice")
    if not wait_state(driver, control, "state", "staged"):
        failures.append(f"the page offers no restart: {state_of(driver, control, 'state')}")
    driver.shot("webdriver-notifications-restart.png")
    driver.click("Restart to update")
    if not wait_state(driver, control, "state", "none"):
        failures.append(f"the restart did not install the update: {state_of(driver, control, 'state')}")
    check("no failure shown", driver.run("return document.body.innerText.includes(\"Couldn't restart\")"), False)
    driver.shot("webdriver-notifications-restarted.png")

    # The memories view: the demo's memories by scope, and a new one.
    driver.click("Memories")
    if driver.find("[data-testid=memories-view] [data-memory=mem_demo_1]") is None:
        failures.append("the memories view does not list the demo's memories")
    check("the groups", driver.run("return [...document.querySelectorAll('[data-scope]')].map((g) => g.dataset.scope)"),
          ["member", "project:demo"])
    driver.click("Add memory")
    type_into(driver, "div[role=dialog] textarea", "Keep the changelog up to date.")
    driver.shot("webdriver-notifications-memory-add.png")
    driver.click("Save")
    if not until(lambda: driver.run("return document.querySelector('[data-testid=memories-view]').innerText"
                                    ".includes('Keep the changelog up to date.')"), 30):
        failures.append("the new memory is not listed")
    driver.shot("webdriver-notifications-memories.png")

    # The usage popover beside the composer: the used-up Opus week leads the trigger, the five-hour window at 92%
    # is listed, with the account signed in.
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    if not until(lambda: driver.run("const c = document.querySelector(\"[data-testid=discussion-board] "
                                    "[data-discussion='d_demo_hello']\"); if (c) c.click(); return !!c")):
        raise SystemExit("the demo's discussion is not on the board")
    trigger = driver.find("[data-testid=chat-view][data-discussion=d_demo_hello] [data-testid=usage-trigger]")
    if trigger is None:
        failures.append("the discussion shows no usage popover")
    else:
        check("the trigger's share", driver.run("return document.querySelector('[data-testid=usage-trigger]')"
                                                ".textContent"), "100%")
        driver.run("document.querySelector('[data-testid=usage-trigger]').click(); return null")
        account = "[data-testid=usage-panel] [data-testid=usage-account]"
        if not until(lambda: "Anthropic" in (driver.run(f"return document.querySelector('{account}')?.innerText")
                                             or "")):
            failures.append("the popover shows no signed-in account")
        panel = driver.run("return document.querySelector('[data-testid=usage-panel]')?.innerText") or ""
        for words in ("Claude usage", "5-hour limit", "92%", "Weekly limit", "Plan"):
            if words not in panel:
                failures.append(f"the popover lacks {words!r}: {panel!r}")
        driver.shot("webdriver-notifications-usage.png")
        press(driver, "\ue00c")

    # The settings' agents section: both accounts signed in, the levels on; Codex signs out, finishes go quiet.
    driver.run("document.querySelector('button[aria-label=Settings]')?.click(); return null")
    if driver.find("[data-testid=settings-screen]") is None:
        raise SystemExit("the settings screen did not open")
    xpath_click(driver, "//nav//button[normalize-space(.)='Agents']")
    account = "[data-testid=agent-account][data-tool={}]"
    if not wait_state(driver, account.format("codex"), "state", "signed_in"):
        failures.append(f"settings show Codex {state_of(driver, account.format('codex'), 'state')}")
    check("the levels", driver.run("return [...document.querySelectorAll('[data-testid=notification-levels] select')]"
                                   ".map((s) => s.selectedOptions[0].textContent)"), ["On", "On", "On"])
    xpath_click(driver, "//div[@data-tool='codex']//button[normalize-space(.)='Sign out']")
    if not wait_state(driver, account.format("codex"), "state", "signed_out"):
        failures.append(f"Codex did not sign out: {state_of(driver, account.format('codex'), 'state')}")
    driver.run("const s = document.querySelector('[data-attention=finished] select');"
               " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'off');"
               " s.dispatchEvent(new Event('change', { bubbles: true })); return null")
    stored = driver.run("return Object.keys(localStorage).filter((k) => k.startsWith('quarn:notification-levels'))"
                        ".map((k) => JSON.parse(localStorage.getItem(k)).finished)")
    check("the stored finished level", stored, ["off"])
    driver.shot("webdriver-notifications-settings.png")
    driver.click("Back to app")

    # A new session with Codex offers its sign-in beside the agent choice.
    driver.run("document.querySelector('button[aria-label=\"New tab\"]')?.click(); return null")
    if driver.find("[data-testid=new-session]") is None:
        failures.append("the tab strip's New tab opened no new session")
    else:
        driver.run("const s = document.querySelector('[data-testid=new-session-agent]');"
                   " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'codex');"
                   " s.dispatchEvent(new Event('change', { bubbles: true })); return null")
        if not wait_state(driver, "[data-testid=agent-sign-in]", "tool", "codex"):
            failures.append("the agent choice offers no sign-in for Codex")
        driver.shot("webdriver-notifications-agent-sign-in.png")
        xpath_click(driver, "//span[@data-testid='agent-sign-in']//button[normalize-space(.)='Sign in']")
        if not until(lambda: state_of(driver, "[data-testid=sign-in-dialog]", "step") in ("prompt", "starting")):
            failures.append(f"the agent choice's Sign in opened no dialog: {state_of(driver, '[data-testid=sign-in-dialog]', 'step')}")
        driver.click("Cancel")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-notifications-failure.png")
finally:
    if monitor:
        monitor.stop()
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_notifications_webdriver", failures, notes)
