#!/usr/bin/env python3
"""The application frame of the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as
root (the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_frame_webdriver.py <build dir> <screenshot dir>

The member signs in and finishes setup; the shell shows dark, then light; the help menu opens what's new and
checks for updates ("QuarnOS <version> is up to date"); Mod+K opens the command palette, a search finds "Toggle
sidebar" and Enter runs it; the help menu's "Keyboard shortcuts" lists the shortcuts; the switcher goes to the second workspace, whose
workstation is stopped: its power screen starts it, shows "Establishing connection…" and then the home route;
back returns to the first workspace, whose stop (nothing runs there, so nothing is asked) shows "Shutting
down…". Screenshots: webdriver-frame-*.png."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (CONTROL, GUARD_S, Driver, end_road, local_stack, press, sign_in_to_shell, stopped_road,  # noqa: E402
                       type_into)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []


def wait(driver, script, want, seconds=GUARD_S):
    """Polls a script until it returns one of `want`; the values seen on the way."""
    seen, end = [], time.monotonic() + seconds
    while time.monotonic() < end:
        now = driver.run(script)
        if not seen or seen[-1] != now:
            seen.append(now)
        if now in want:
            return now, seen
        time.sleep(0.05)
    return None, seen


def step(text):
    print(f"ui_frame_webdriver: {text}", flush=True)


def js_click(driver, css):
    return driver.run("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true",
                      css)


PHASE = "const p = document.querySelector('[data-testid=power-screen]'); return p ? p.dataset.phase : null"
ROUTE = "const m = document.querySelector('main[data-route]'); return m ? m.dataset.route : null"
PHASE_HEADING = ("const p = document.querySelector('[data-testid=power-screen]'); if (!p) return null;"
                 " return p.dataset.phase === 'connecting' ? 'connecting ' + p.querySelector('h1').textContent"
                 " : p.dataset.phase")

stack = local_stack.Stack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts:
        raise SystemExit(f"the stack has no workstation: {facts.get('no-workstation')}")
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear after signing in")
    route, seen = wait(driver, ROUTE, ("new_chat",), 30)
    if route != "new_chat":
        failures.append(f"the shell did not open at home: {seen}")
    scheme = driver.run("return document.documentElement.dataset.scheme")
    if scheme != "dark":
        failures.append(f"the shell starts {scheme}, not dark")
    driver.shot("webdriver-frame-dark.png")
    step('the shell, dark')

    # Light: the saved appearance, as the settings screen writes it, applies at the next load.
    if driver.reload("[data-testid=sidebar]", "const a = JSON.parse(localStorage.getItem('quarn:appearance') || '{}');"
                     " a.theme = 'quarn-light'; localStorage.setItem('quarn:appearance', JSON.stringify(a))") is None:
        raise SystemExit("the shell did not come back after a reload")
    scheme = driver.run("return document.documentElement.dataset.scheme")
    if scheme != "light":
        failures.append(f"the light theme gave {scheme}")
    driver.shot("webdriver-frame-light.png")
    step('the shell, light')
    if driver.reload("[data-testid=sidebar]", "const a = JSON.parse(localStorage.getItem('quarn:appearance') || '{}');"
                     " a.theme = 'quarn'; localStorage.setItem('quarn:appearance', JSON.stringify(a))") is None:
        raise SystemExit("the shell did not come back after a reload")

    # What's new and the update check, from the help menu.
    if driver.find("[data-testid=help-menu] button") is None:
        raise SystemExit("the help menu did not appear")
    js_click(driver, "[data-testid=help-menu] button")
    driver.click("What's new", 20)
    if driver.find("[data-testid=release-notes]", 30) is None:
        failures.append("what's new shows no release notes")
    else:
        title = driver.run("return document.querySelector('[data-testid=release-notes] h3').textContent")
        if not title.startswith("QuarnOS "):
            failures.append(f"what's new names {title!r}")
        version = title[len("QuarnOS "):]
        driver.shot("webdriver-frame-whats-new.png")
        step("what's new")
        driver.click("Got it", 20)
        js_click(driver, "[data-testid=help-menu] button")
        driver.click("Check for updates", 20)
        up_to_date = f"QuarnOS {version} is up to date"
        said, seen = wait(driver, f"return document.body.innerText.includes({json.dumps(up_to_date)}) ? 'yes' : 'no'",
                          ("yes",), 30)
        if said != "yes":
            failures.append(f"the check did not say {up_to_date!r}: {driver.run('return document.body.innerText')!r}")
        driver.shot("webdriver-frame-up-to-date.png")
        step('the update check')

    # The command palette: Mod+K, a search, and Enter runs the command it found.
    press(driver, CONTROL, "k")
    if driver.find("[data-testid=command-palette]", 10) is None:
        raise SystemExit("Mod+K opened no command palette")
    HEADINGS = "return [...document.querySelectorAll('[data-testid=command-palette] h4')].map(h => h.textContent)"
    headings = driver.run(HEADINGS)
    if "Commands" not in headings:
        failures.append(f"the palette lists no commands: {headings}")
    driver.shot("webdriver-frame-palette.png")
    type_into(driver, "[data-testid=command-palette] input", "toggle sidebar")
    FIRST = ("const o = document.querySelector('[data-testid=command-palette] [role=option]');"
             " return o ? o.dataset.entry + ' ' + o.dataset.highlighted : null")
    first, seen = wait(driver, FIRST, ("view.sidebar true",), 10)
    if first is None:
        failures.append(f"the search does not put \"Toggle sidebar\" first: {seen}")
    driver.shot("webdriver-frame-palette-search.png")
    press(driver, "\ue007")
    SIDEBAR = ("return (document.querySelector('[data-testid=command-palette]') ? 'palette ' : '')"
               " + (document.querySelector('[data-testid=sidebar]') ? 'sidebar' : 'no sidebar')")
    now, seen = wait(driver, SIDEBAR, ("no sidebar",), 10)
    if now is None:
        failures.append(f"Enter did not close the palette and hide the sidebar: {seen}")
    press(driver, CONTROL, "b")
    now, seen = wait(driver, SIDEBAR, ("sidebar",), 10)
    if now is None:
        raise SystemExit(f"Mod+B did not bring the sidebar back: {seen}")
    step('the command palette')

    # The help menu's "Keyboard shortcuts": the settings screen with the shortcut list, and back.
    js_click(driver, "[data-testid=help-menu] button")
    driver.click("Keyboard shortcuts", 20)
    if driver.find("[data-testid=shortcuts] [data-command='palette.open']", 10) is None:
        failures.append("the keyboard shortcuts list no \"Search everything\"")
    driver.shot("webdriver-frame-shortcuts.png")
    driver.click("Back to app", 10)
    now, seen = wait(driver, SIDEBAR, ("sidebar",), 10)
    if now is None:
        raise SystemExit(f"\"Back to app\" did not bring the shell back: {seen}")
    step('the keyboard shortcuts')

    # The switcher, to the second workspace: its workstation is stopped.
    js_click(driver, "[data-testid=workspace-button]")
    if driver.find("[data-testid=workspace-switcher]", 10) is None:
        raise SystemExit("the workspace switcher did not open")
    driver.shot("webdriver-frame-switcher.png")
    step('the switcher')
    chosen = driver.run("const o = [...document.querySelectorAll('[data-testid=workspace-switcher] [role=option]')]"
                        ".find(e => e.textContent.includes('Second workspace')); if (o) o.click(); return !!o")
    if not chosen:
        raise SystemExit("the switcher does not list the second workspace")
    # A workstation met for the first time on this computer has its setup first.
    end = time.monotonic() + GUARD_S
    while driver.find("[data-testid=power-screen]", 1) is None and time.monotonic() < end:
        for label in ("Create SSH key", "Add to QuarnOS", "Continue", "Skip"):
            if driver.button(label, 0.2) is not None:
                driver.click(label, 1)
                break
    phase, seen = wait(driver, PHASE, ("stopped",), 60)
    if phase != "stopped":
        raise SystemExit(f"the second workspace shows no stopped power screen: {seen}")
    driver.shot("webdriver-frame-power-stopped.png")
    step('the second workspace, stopped')
    if not js_click(driver, "[data-testid=power-screen] button.start"):
        raise SystemExit("the power screen offers no \"Start workstation\"")
    # The phase and its heading are read at once: the connecting screen may be gone by a second read.
    phase, seen = wait(driver, PHASE_HEADING, ("connecting Establishing connection…", None), GUARD_S)
    if "starting" not in seen:
        failures.append(f"the start showed no \"Starting workstation…\": {seen}")
    connecting = [s for s in seen if s and s.startswith("connecting")]
    if connecting:
        if "connecting Establishing connection…" not in connecting:
            failures.append(f"connecting reads {[c[len('connecting '):] for c in connecting]!r}")
        driver.shot("webdriver-frame-power-connecting.png")
    else:
        failures.append(f"the arrival showed no \"Establishing connection…\": {seen}")
    phase, seen = wait(driver, PHASE, (None,), GUARD_S)
    if phase is not None:
        raise SystemExit(f"the power screen stayed: {seen}")
    route, seen = wait(driver, ROUTE, ("new_chat",), 30)
    if route != "new_chat":
        failures.append(f"the arrival did not open home: {seen}")
    driver.shot("webdriver-frame-arrived.png")
    step('arrived')

    # Back: to the first workspace's place. Its stop asks nothing (nothing runs) and shows "Shutting down…".
    js_click(driver, "button[aria-label='Go back']")
    name, seen = wait(driver, "return document.querySelector('[data-testid=workspace-button]').textContent",
                      ("LLocal workspace",), 30)
    if name is None:
        failures.append(f"back did not return to the first workspace: {seen}")
    js_click(driver, "[data-testid=workstation-button] button")
    driver.run("const b = [...document.querySelectorAll('[role=menu] [role=menuitem]')]"
               ".find(e => e.textContent === 'Stop workstation'); if (b) b.click(); return null")
    heading = ("const p = document.querySelector('[data-testid=power-screen]');"
               " return p ? p.dataset.phase + ' ' + p.querySelector('h1').textContent : null")
    phase, seen = wait(driver, heading, ("stopping Shutting down…",), 30)
    if phase is None:
        failures.append(f"the stop showed no \"Shutting down…\": {seen}")
    else:
        if driver.run("return document.querySelector('[role=dialog] h2')?.textContent || null") == "Stop workstation?":
            failures.append("a stop with nothing running asked first")
        driver.shot("webdriver-frame-power-stopping.png")
    phase, seen = wait(driver, PHASE, ("stopped",), 60)
    if phase != "stopped":
        failures.append(f"the first workstation did not stop: {seen}")
    driver.shot("webdriver-frame-power-stopped-first.png")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-frame-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_frame_webdriver", failures)
