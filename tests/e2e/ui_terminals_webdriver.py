#!/usr/bin/env python3
"""Terminal tabs of the real app on the local stack of scripts/run (the rig's real sshd, bash and tmux), driven
through WebKitWebDriver: run as root (the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_terminals_webdriver.py <build dir> <screenshot dir>

In a discussion, Mod+J opens a terminal tab whose shell echoes; the demo home's prompt reports its working folder and
its commands, so `false` shows "Exit 1" in the pane's footer. History lists the commands: one's output goes into the
message draft, another is saved and inserted again from Commands. `sleep 8; false` while the window has no focus
raises one desktop notification, which dunst shows. Cutting the rig's links writes "Reconnecting to …", and a shell
variable set before the cut is still there after it. `exit` ends the shell; the next key reopens the terminal and is
not typed into the new shell. A dropped file lands on the workstation and its path is pasted. Ctrl+Alt+D and
Ctrl+Shift+Alt+D split the focused pane right and down. Alt+Ctrl+T's chooser lists the rig's claude (signed in) and
codex (signed out) and starts claude in a terminal that answers. Ctrl+click on http://localhost:3000 opens the
preview; last, Run under the worktree discussion's seeded shell block ends "Done".
The panes use the DOM renderer ("quarn:renderer" "dom"), so that their text can be read.
Screenshots: webdriver-terminals-*.png and terminals-dunst.png."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (CONTROL, GUARD_S, BusMonitor, DemoStack, Driver, app_window, dunst_popup,  # noqa: E402
                       end_road, open_demo_terminal, page_call, press, set_focus, sign_in_to_shell, stopped_road,
                       wait_until, window_png)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
notes = []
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


def last_line(driver):
    """The pane's last line with text on it."""
    return ([line for line in lines(pane(driver)["screen"]) if line] or [""])[-1]


def type_command(driver, text):
    """Types a command as a member reads it: once the prompt is drawn, and Enter once the command is. Through tmux
    the shell's marks overtake what tmux draws: a command typed before its prompt shows is recorded with the prompt,
    and one entered before its last letters show is recorded without them."""
    wait_until(lambda: last_line(driver).endswith("$"), 60)
    type_line(driver, text, enter=False)
    wait_until(lambda: last_line(driver).endswith(text), 60)
    type_line(driver, "")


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


def click(driver, css, text=None, within=None):
    """Clicks the first element of `css` (whose text is `text`, when given) as the member would; false without one."""
    found = driver.run("""const [css, text, within] = arguments;
        const root = within === null ? document : document.querySelectorAll('[data-testid=terminal-pane]')[within];
        const all = [...(root?.querySelectorAll(css) ?? [])];
        const el = all.find((e) => text === null || e.innerText.trim() === text);
        if (!el) return null;
        el.setAttribute('data-road-click', '1');
        return 1""", css, text, within)
    if not found:
        return False
    element = driver.find("[data-road-click]", 5)
    driver.run("document.querySelector('[data-road-click]')?.removeAttribute('data-road-click'); return null")
    if element is None:
        return False
    clicked = driver.call("POST", driver.s(f"/element/{element}/click"), {})
    if isinstance(clicked, dict) and "error" in clicked:
        # Covered for the driver's own click (a popover's edge): the element's own click, as a key press would do.
        driver.call("POST", driver.s("/execute/sync"), {"script": "arguments[0].click()",
                                                         "args": [{"element-6066-11e4-a52e-4f735466cecf": element}]})
    return True


def texts(driver, css):
    return driver.run("return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())", css) or []


def window_focus(driver, env, focused):
    """Gives the app's window the focus or takes it away; where xdotool's change doesn't reach GTK (Xvfb without a
    window manager) the framework's own event tells the page."""
    set_focus(env, app_window(env) if focused else None)
    heard = lambda: (driver.run("return window.__focus") or [None])[-1] is focused  # noqa: E731
    if not wait_until(heard, 5):
        notes.append("xdotool's focus change did not reach GTK; the page was told through event.emit")
        page_call(driver, "event.emit", {"event": "window:focus-changed", "payload": focused})
        wait_until(heard, 30)


def ctrl_click_text(driver, text):
    """Hovers the first terminal row showing `text` at its start, then clicks it with Ctrl held."""
    where = driver.run("""const rows = [...document.querySelectorAll('[data-testid=terminal-pane] .xterm-rows > div')];
        const row = rows.find((r) => r.innerText.includes(arguments[0]));
        if (!row) return null;
        const screen = row.closest('.xterm-screen'), term = row.closest('.xterm');
        const box = row.getBoundingClientRect();
        const cols = Math.round(screen.clientWidth / (row.querySelector('span')?.getBoundingClientRect().width
          / Math.max(1, row.querySelector('span')?.innerText.length) || 9));
        const cell = screen.clientWidth / cols;
        const at = row.innerText.indexOf(arguments[0]) + 3;
        return { x: Math.round(box.left + cell * at + cell / 2), y: Math.round(box.top + box.height / 2) }""", text)
    if not where:
        return False
    move = {"type": "pointerMove", "origin": "viewport", "x": where["x"], "y": where["y"], "duration": 0}
    driver.call("POST", driver.s("/actions"), {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [move]}]})
    # xterm finds the link under the pointer on its own time: the click waits for it.
    wait_until(lambda: driver.run("return document.querySelector('.xterm-screen.xterm-cursor-pointer') ? 1 : 0"), 30)
    driver.call("POST", driver.s("/actions"), {"actions": [
        {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": CONTROL}, {"type": "pause"},
                                                      {"type": "pause"}, {"type": "keyUp", "value": CONTROL}]},
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
         "actions": [{"type": "pause"}, {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                     {"type": "pause"}]}]})
    return True


def open_discussion(driver, discussion):
    """A discussion from the overview's board; false when its card doesn't appear."""
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    # The card is clicked in the page: with a full Done lane it can sit below the window, where the driver's click
    # lands on whatever covers that spot.
    return bool(wait_until(lambda: driver.run(
        "const c = document.querySelector(`[data-testid=discussion-board] [data-discussion='${arguments[0]}']`);"
        " if (c) c.click(); return !!c", discussion), GUARD_S))


stack = DemoStack(BUILD, True, [])
driver = monitor = None
try:
    stack.start_bus()
    stack.start_dunst()
    monitor = BusMonitor(stack.env)
    facts = stack.start_service()
    if "workstation" not in facts:
        raise SystemExit(f"the stack has no workstation: {facts.get('no-workstation')}")
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear after signing in")
    driver.run("localStorage.setItem('quarn:renderer', 'dom'); window.__focus = [];"
               " window.__core.listen('window:focus-changed', (e) => window.__focus.push(e.payload)); return null")

    # A discussion of the main checkout, from the overview's board; Mod+J opens a terminal tab beside it.
    if open_demo_terminal(driver, stack.env) is None:
        raise SystemExit("Mod+J did not open a terminal tab beside the demo's discussion")
    if not wait_until(lambda: pane(driver)["state"] == "open" and "$" in pane(driver)["screen"], GUARD_S):
        raise SystemExit(f"the terminal did not reach its prompt: {pane(driver)}")
    focus_pane(driver, 0)
    # The shell's first prompt can be printed before the terminal is attached, and then its marks reach no one: an
    # empty line brings a prompt whose marks do, so the echo after it is a command the pane knows.
    type_line(driver, "")
    if not wait_until(lambda: "Ready" in pane(driver)["footer"], 60):
        failures.append(f"the prompt's marks did not reach the terminal: {pane(driver)['footer']!r}")
    # Through tmux the marks can come before the prompt is drawn: the command is typed once the new prompt shows, as
    # a member would see it.
    if not wait_until(lambda: sum(1 for line in lines(pane(driver)["screen"]) if line.rstrip().endswith("$")) >= 2, 60):
        failures.append(f"the second prompt was not drawn: {pane(driver)['screen']!r}")
    type_command(driver, "echo hello-$((6 * 7))")
    if not wait_until(lambda: "hello-42" in lines(pane(driver)["screen"]), 60):
        failures.append(f"the shell did not echo: {pane(driver)['screen']!r}")
    type_command(driver, "false")
    if not wait_until(lambda: "Exit 1" in pane(driver)["footer"], 60):
        failures.append(f"the footer did not show the failed command: {pane(driver)['footer']!r}")
    if "/home/dev/demo" not in pane(driver)["footer"]:
        failures.append(f"the footer does not show the working folder: {pane(driver)['footer']!r}")
    type_command(driver, "export KEPT=through-the-cut")
    driver.shot("webdriver-terminals-echo.png")

    # History: the echo's output goes into the discussion's draft; `false` is saved, then inserted from Commands.
    history = "[data-testid=terminal-history] li code"
    if not click(driver, "[data-testid=terminal-footer] button", "History", 0) or \
            not wait_until(lambda: "false" in texts(driver, history), 30):
        failures.append(f"History does not list the commands: {texts(driver, history)}")
    elif not wait_until(lambda: click(driver, history, "echo hello-$((6 * 7))"), 30):
        failures.append(f"History does not list the echo: {texts(driver, history)}")
    else:
        if not wait_until(lambda: click(driver, "[data-testid=terminal-history] button", "Add output to chat"), 30):
            failures.append("History offers no Add output to chat")
        draft = lambda: driver.run("return document.querySelector('[data-testid=composer-editor]')?.textContent")  # noqa: E731
        if not wait_until(lambda: "$ echo hello-$((6 * 7))\nhello-42" in (draft() or ""), 30):
            failures.append(f"the command's output did not reach the draft: {draft()!r}")
        click(driver, history, "false")
        wait_until(lambda: click(driver, "[data-testid=terminal-history] button", "Save command"), 30)
        driver.shot("webdriver-terminals-history.png")
        click(driver, "[data-testid=terminal-footer] button", "Commands", 0)
        saved = "[data-testid=terminal-commands] li code"
        if not wait_until(lambda: "false" in texts(driver, saved), 30):
            failures.append(f"Commands does not list the saved command: {texts(driver, saved)}")
        else:
            click(driver, saved, "false")
            if not wait_until(lambda: last_line(driver).endswith("$ false"), 30):
                failures.append(f"the saved command was not inserted: {pane(driver)['screen']!r}")
            type_line(driver, "", enter=True)
        click(driver, "[data-testid=terminal-footer] button", "Commands", 0)

    # A long command that fails while the window has no focus: one desktop notification, shown by dunst.
    focus_pane(driver, 0)
    window_focus(driver, stack.env, False)
    calls_before = len(monitor.notify_calls())
    # Eight seconds in the shell, well over the three a notification needs: the marks' arrival times, which the
    # footer measures, can be late by seconds on a loaded machine.
    type_command(driver, "sleep 8; false")
    long_end = lambda: (m := re.search(r"Exit 1\s+(\d+)\.\ds", pane(driver)["footer"])) and int(m[1]) >= 3  # noqa: E731
    if not wait_until(long_end, 60):
        failures.append(f"the long command's end was not shown: {pane(driver)['footer']!r}")
    if not wait_until(lambda: len(monitor.notify_calls()) > calls_before, 60):
        failures.append("no Notify call on the stack's bus after the long command failed")
    else:
        popup = wait_until(lambda: dunst_popup(stack.env), 60)
        if popup:
            window_png(popup, os.path.join(SHOTS, "terminals-dunst.png"))
        else:
            failures.append("dunst shows no notification")
        raised = monitor.notify_calls()[calls_before:]
        if len(raised) != 1 or "Terminal" not in raised[0]["text"]:
            failures.append(f"not one terminal notification: {[m['text'] for m in raised]}")
    window_focus(driver, stack.env, True)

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

    # A dropped file lands in the workstation's uploads; its path is pasted at the prompt.
    focus_pane(driver, 0)
    driver.run("""const pane = document.querySelector('[data-testid=terminal-pane]');
        const dt = new DataTransfer();
        dt.items.add(new File(['dropped on the road\\n'], 'road notes.txt', { type: 'text/plain' }));
        pane.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
        return null""")
    pasted = wait_until(lambda: next((w for w in joined(pane(driver)["screen"]).split()
                                      if w.startswith("/home/dev/.quarn/uploads/") and w.endswith(".txt")), None), 60)
    if not pasted:
        failures.append(f"the dropped file's path was not pasted: {pane(driver)['screen']!r}")
    else:
        landed = os.path.join(stack.home, pasted[len("/home/dev/"):])
        if not wait_until(lambda: os.path.isfile(landed), 30):
            failures.append(f"the dropped file is not on the workstation: {landed}")
        elif open(landed).read() != "dropped on the road\n":
            failures.append(f"the dropped file's bytes changed: {open(landed).read()!r}")
    driver.shot("webdriver-terminals-dropped.png")
    press(driver, CONTROL, "u")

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

    # Ctrl+click on a local link opens the workspace's preview of that port (in the first pane, maximized, so that
    # the link fits on one row).
    focus_pane(driver, 0)
    click(driver, "[data-testid=terminal-tab] button", "Maximize pane")
    wait_until(lambda: len(panes(driver)) == 1, 30)
    focus_pane(driver, 0)
    type_line(driver, "echo http://localhost:3000/")
    route = "return document.querySelector('main')?.dataset.route"
    if not wait_until(lambda: "http://localhost:3000/" in pane(driver)["screen"], 30) or \
            not ctrl_click_text(driver, "http://localhost:3000/"):
        failures.append(f"the link is not on the screen: {pane(driver)['screen']!r}")
    elif not wait_until(lambda: driver.run(route) == "preview", 60):
        failures.append(f"Ctrl+click on the link did not open the preview: {driver.run(route)}")
    driver.shot("webdriver-terminals-preview.png")

    # The chooser: claude is signed in and starts in a terminal that answers; codex asks to sign in; opencode isn't
    # on the workstation.
    if not open_discussion(driver, "d_demo_edit"):
        failures.append("the edit discussion is not on the board")
    press(driver, ALT, CONTROL, "t")
    def rows():
        return driver.run("""return Object.fromEntries([...document.querySelectorAll('[data-testid=terminal-chooser] li')]
            .map((r) => [r.dataset.agent, r.innerText.replace(/\\s+/g, ' ').trim()]))""") or {}
    wanted = {"claude": "Claude Code Open", "codex": "Codex Sign in on this workstation. Sign in",
              "opencode": "OpenCode Not installed on this workstation. Retry after setup finishes."}
    if not wait_until(lambda: rows() == wanted, 60):
        failures.append(f"the chooser's agents are not as the rig has them: {rows()}")
    driver.shot("webdriver-terminals-chooser.png")
    if click(driver, "[data-testid=terminal-chooser] li[data-agent=claude] button", "Open"):
        started = lambda: next((p for p in panes(driver) if "demo claude started" in joined(p["screen"])), None)  # noqa: E731
        wait_until(lambda: started() and started()["state"] == "open" and "claude>" in started()["screen"], GUARD_S)
        agent = started()
        if not agent:
            failures.append(f"no terminal started claude: {[p['screen'][-200:] for p in panes(driver)]}")
        else:
            if "--model claude-sonnet-4-5" not in joined(agent["screen"]):
                failures.append(f"claude did not get the tool's first model: {agent['screen']!r}")
            type_line(driver, "hi there")
            if not wait_until(lambda: "demo claude heard: hi there" in joined((started() or {}).get("screen", "")), 60):
                failures.append(f"claude in the terminal did not answer: {(started() or {}).get('screen')!r}")
            driver.shot("webdriver-terminals-agent.png")

    # Run under the worktree discussion's seeded shell block: the commands run in the worktree and end "Done".
    if not open_discussion(driver, "d_demo_docs"):
        failures.append("the worktree's discussion is not on the board")
    elif not wait_until(lambda: click(driver, "[data-testid=command-run] button", "Run"), GUARD_S):
        failures.append("no Run under the seeded shell block")
    else:
        def run():
            return driver.run("""const r = document.querySelector('[data-testid=command-run]');
                return r ? { status: r.dataset.status, text: r.innerText } : null""") or {}
        if not wait_until(lambda: run().get("status") == "exited", GUARD_S) or "Done" not in run().get("text", ""):
            failures.append(f"the run did not end Done: {run()}")
        elif "checked" not in run().get("text", ""):
            failures.append(f"the run's output is not shown: {run()}")
        driver.shot("webdriver-terminals-run.png")

except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-terminals-failure.png")
finally:
    if driver:
        driver.stop()
    if monitor:
        monitor.stop()
    stack.stop()

end_road("ui_terminals_webdriver", failures, notes)
