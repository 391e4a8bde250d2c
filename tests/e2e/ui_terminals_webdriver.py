#!/usr/bin/env python3
"""Terminal tabs of the real app on the local stack of scripts/run (the rig's real sshd, bash and tmux), driven
through WebKitWebDriver: run as root (the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_terminals_webdriver.py <build dir> <screenshot dir>

In a discussion, Mod+J opens a terminal tab whose shell echoes; the demo home's prompt reports its working folder and
its commands, so `false` shows "Exit 1" in the pane's footer. Cutting the rig's links writes "Reconnecting to …",
and a shell variable set before the cut is still there after it. `exit` ends the shell; the next key reopens the
terminal and is not typed into the new shell. Last, Ctrl+Alt+D and Ctrl+Shift+Alt+D split the focused pane right and down.
The panes use the DOM renderer ("quarn:renderer" "dom"), so that their text can be read.
Screenshots: webdriver-terminals-*.png."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (CONTROL, GUARD_S, DemoStack, Driver, end_road, open_demo_terminal, press,  # noqa: E402
                       sign_in_to_shell, stopped_road, wait_until)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
ALT, ENTER = "\ue00a", "\ue007"


def panes(driver):
    """Each pane's name, session state, footer text and screen text, in the tab's order."""
    return driver.run("""return [...document.querySelectorAll('[data-testid=terminal-pane]')].map((p) => ({
        name: p.dataset.pane, state: p.dataset.state, focused: p.dataset.focused === 'true',
        footer: p.querySelector('[data-testid=terminal-footer]')?.innerText ?? '',
        screen: p.querySelector('.xterm-rows')?.innerText ?? '' }))""") or []


def pane(driver, i=0):
    found = panes(driver)
    return found[i] if len(found) > i else {"name": None, "state": None, "footer": "", "screen": ""}


def type_line(driver, text, enter=True):
    """Types into the focused pane, as keys would."""
    keys = [a for c in text for a in ({"type": "keyDown", "value": c}, {"type": "keyUp", "value": c})]
    if enter:
        keys += [{"type": "keyDown", "value": ENTER}, {"type": "keyUp", "value": ENTER}]
    driver.call("POST", driver.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})


def focus_pane(driver, i):
    found = driver.run(f"return document.querySelectorAll('[data-testid=terminal-pane] .xterm')[{i}] ? 1 : 0")
    if not found:
        return False
    element = driver.call("POST", driver.s("/elements"), {"using": "css selector",
                                                          "value": "[data-testid=terminal-pane] .xterm"})[i]
    driver.call("POST", driver.s(f"/element/{list(element.values())[0]}/click"), {})
    return True


def lines(screen):
    return [line.rstrip() for line in screen.split("\n")]


def joined(screen):
    """The screen's text with its rows joined: a narrow pane wraps long lines."""
    return screen.replace("\n", "")


stack = DemoStack(BUILD, True, [])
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
    driver.run("localStorage.setItem('quarn:renderer', 'dom'); return null")

    # A discussion of the main checkout, from the overview's board; Mod+J opens a terminal tab beside it.
    if open_demo_terminal(driver, stack.env) is None:
        raise SystemExit("Mod+J did not open a terminal tab beside the demo's discussion")
    if not wait_until(lambda: pane(driver)["state"] == "open" and "$" in pane(driver)["screen"], GUARD_S):
        raise SystemExit(f"the terminal did not reach its prompt: {pane(driver)}")
    focus_pane(driver, 0)
    # The shell's first prompt is printed before the terminal is attached: its marks reach no one, the next ones do.
    type_line(driver, "echo hello-$((6 * 7))")
    if not wait_until(lambda: "hello-42" in lines(pane(driver)["screen"]), 60):
        failures.append(f"the shell did not echo: {pane(driver)['screen']!r}")
    if not wait_until(lambda: "Ready" in pane(driver)["footer"], 60):
        failures.append(f"the prompt's marks did not reach the terminal: {pane(driver)['footer']!r}")
    type_line(driver, "false")
    if not wait_until(lambda: "Exit 1" in pane(driver)["footer"], 60):
        failures.append(f"the footer did not show the failed command: {pane(driver)['footer']!r}")
    if "/home/dev/demo" not in pane(driver)["footer"]:
        failures.append(f"the footer does not show the working folder: {pane(driver)['footer']!r}")
    type_line(driver, "export KEPT=through-the-cut")
    driver.shot("webdriver-terminals-echo.png")

    # The rig cuts its links: the terminal says it reconnects, and the shell (and its variable) is the same.
    # tmux draws the whole screen again once it is back, over the notice: the page keeps whether it was shown.
    driver.run("""
        const rows = document.querySelector('[data-testid=terminal-pane] .xterm-rows');
        window.__told = null;
        new MutationObserver(() => {
          const text = rows.innerText.replace(/\\n/g, '');
          const at = text.indexOf('Reconnecting to');
          if (at >= 0 && !window.__told) window.__told = text.slice(at, text.indexOf('…', at) + 1);
        }).observe(rows, { subtree: true, childList: true, characterData: true });
        return null""")
    answer = stack.drop()
    if answer != "dropped":
        raise SystemExit(f"the rig did not cut its links: {answer}")
    told = wait_until(lambda: driver.run("return window.__told"), GUARD_S)
    if told != "Reconnecting to Local workstation…":
        failures.append(f"the cut was not told in the terminal: {told!r}")
    # Back once tmux has drawn the screen again (over the notice): keys typed before that don't reach the shell.
    wait_until(lambda: "Reconnecting to" not in joined(pane(driver)["screen"]), GUARD_S)
    focus_pane(driver, 0)
    type_line(driver, 'echo "kept=$KEPT"')
    if not wait_until(lambda: "kept=through-the-cut" in joined(pane(driver)["screen"]), GUARD_S):
        failures.append(f"the shell variable did not survive the cut: {pane(driver)['screen']!r}")
    driver.shot("webdriver-terminals-reconnected.png")

    # `exit` ends the shell; the next key reopens the terminal and is not typed into the new shell.
    type_line(driver, "exit")
    ended = ("Press any key to reopen the terminal.", "Press any key to start it again.")
    if not wait_until(lambda: any(e in joined(pane(driver)["screen"]) for e in ended), 60):
        failures.append(f"the end of the shell was not told: {pane(driver)['screen']!r}")
    else:
        type_line(driver, "q", enter=False)
        if not wait_until(lambda: pane(driver)["state"] == "open" and "$" in pane(driver)["screen"].split("Press any key")[-1], GUARD_S):
            failures.append(f"the key did not reopen the terminal: {pane(driver)}")
        prompt = [line for line in lines(pane(driver)["screen"]) if line][-1:]
        if not prompt or not prompt[0].endswith("$"):
            failures.append(f"the reopening key reached the new shell: {prompt}")
        type_line(driver, 'echo "after=${KEPT:-gone}"')
        if not wait_until(lambda: "after=gone" in joined(pane(driver)["screen"]), 60):
            failures.append(f"the reopened terminal is not a new shell: {pane(driver)['screen']!r}")
        driver.shot("webdriver-terminals-reopened.png")

    # Splits: right, then down from the new pane.
    focus_pane(driver, 0)
    press(driver, CONTROL, ALT, "d")
    if not wait_until(lambda: len(panes(driver)) == 2 and pane(driver, 1)["state"] == "open", 60):
        failures.append(f"Ctrl+Alt+D did not split the pane: {panes(driver)}")
    press(driver, CONTROL, "\ue008", ALT, "d")
    if not wait_until(lambda: len(panes(driver)) == 3 and pane(driver, 2)["state"] == "open", 60):
        failures.append(f"Ctrl+Shift+Alt+D did not split the pane: {panes(driver)}")
    wait_until(lambda: all("$" in p["screen"] for p in panes(driver)), 60)
    layout = driver.run("return JSON.parse(localStorage.getItem('quarn:terminal-layouts')).state.byRoot")
    tree = next(iter((layout or {}).values()), {}).get("tree", {})
    if tree.get("direction") != "right" or tree.get("second", {}).get("direction") != "down":
        failures.append(f"the layout is not a right split with a down split in it: {json.dumps(tree)}")
    driver.shot("webdriver-terminals-split.png")

except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-terminals-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_terminals_webdriver", failures)
