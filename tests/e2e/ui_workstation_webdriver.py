#!/usr/bin/env python3
"""The workstation page, the session panel and the checkout explorer of the real app on the local stack of
scripts/run (the demo agent and its seeded checkout), driven through WebKitWebDriver: run as root (the workstation
rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_workstation_webdriver.py <build dir> <screenshot dir>

The member signs in and opens the workstation's page (its tabs), which shows the rig's workstation as "Connected".
Cutting the rig's links shows "Reconnecting" with "Retry now", then "Connected" again, and the discussion list is
loaded once more, once. In a discussion, Mod+E opens the files tab and README.md opens in the viewer; typed into
the code editor and saved with Mod+S, the edit lands on the rig; a right-click in the editor shows its menu, whose
"Copy path and line" puts the path and the clicked line on the desktop's clipboard. An edit of src/page.js meets
the demo agent's own edit of it: Save shows the conflict bar, Keep mine and Mod+S write the member's text. Replace all changes the files
on the rig and Undo brings them back. The Markdown guide's preview and the SVG run none of their scripts; the MP4
plays; the PDF shows its pages and none of its scripts. The update on offer shows its popover, keeps a reminder an hour on, and its restart shows "Installing
updates" and comes back READY without the offer, connected again on the workstation's page; a failed workstation
offers "Repair", which brings it back.
Screenshots: webdriver-workstation-*.png (the reconnect is told by the states the page kept, not a picture)."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (CONTROL, GUARD_S, SHIFT, DemoStack, Driver, app_window, click_and_type, connection_states,  # noqa: E402
                       end_road, open_demo_discussion, open_workstation_page, press, record_connection, set_focus,
                       sign_in_to_shell, stopped_road, wait_until)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []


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


def present(driver, css):
    """Whether the page has an element `css` now."""
    return driver.run(f"return !!document.querySelector({json.dumps(css)})")


def rig_file(stack, path):
    with open(os.path.join(stack.home, "demo", path), encoding="utf-8", errors="replace") as f:
        return f.read()


def viewer(driver):
    """The opened file's path and display state."""
    return driver.run("const v = document.querySelector('[data-testid=file-viewer]');"
                      " return v && [v.dataset.path, v.dataset.state]")


def open_in_tree(driver, path):
    """Clicks the file's row in the tree (its folders first); false when a row is missing."""
    parts = path.split("/")
    for i in range(1, len(parts) + 1):
        row = "/".join(parts[:i])
        found = driver.find(f"[data-testid=file-tree] [data-path={json.dumps(row)}]", 20)
        if found is None:
            return False
        expanded = driver.run(f"return document.querySelector('[data-testid=file-tree] [data-path={json.dumps(row)}]')"
                              ".getAttribute('aria-expanded')")
        if i < len(parts) and expanded == "true":
            continue
        driver.call("POST", driver.s(f"/element/{found}/click"), {})
    return wait_until(lambda: (viewer(driver) or [None])[0] == path, 30)


def type_in_editor(driver, text, at_end=True):
    """Types at the end of the editor's text (CodeMirror's content takes the keys), with the app's window holding the
    keyboard."""
    set_focus(stack.env, app_window(stack.env))
    if not click_and_type(driver, "[data-testid=file-viewer] .cm-content", ""):
        return False
    if at_end:
        press(driver, CONTROL, "\ue010")  # Ctrl+End
    keys = [a for c in text for a in ({"type": "keyDown", "value": c}, {"type": "keyUp", "value": c})]
    driver.call("POST", driver.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    return True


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
    if not open_workstation_page(driver):
        raise SystemExit("the workstation page did not appear")

    state, seen = wait_for(driver, ("connected", "failed"), GUARD_S)
    check = driver.run("return document.querySelector('[data-testid=workstation-page] h1').textContent")
    if check != "Local workstation":
        failures.append(f"the page names {check!r}, not the member's workstation")
    if state != "connected":
        raise SystemExit(f"the workstation did not connect: {seen}")
    tabs = driver.run("return [...document.querySelectorAll('[data-testid=workstation-tabs] [role=tab]')]"
                      ".map((t) => t.dataset.tab)")
    for tab in ("resources", "worktrees", "archived"):
        if tab not in (tabs or []):
            failures.append(f"the page has no {tab} tab: {tabs}")
    driver.shot("webdriver-workstation-connected.png")

    # The demo's worktrees: the review session's (not removable here), an unused one and one whose removal failed,
    # both removable.
    driver.run("document.querySelector('[data-testid=workstation-tabs] [data-tab=worktrees]').click(); return null")
    if driver.find("[data-testid=worktree-list] [data-state=remove_failed]", 60) is None:
        failures.append("the Worktrees tab lists no worktree whose removal failed")
    else:
        removable = driver.run("return [...document.querySelectorAll('[data-testid=worktree-list] [data-worktree]')]"
                               ".map((r) => [r.dataset.worktree.split('/').pop(), !r.querySelector('input').disabled])")
        if sorted(removable or []) != [["old-spike", True], ["review-docs", False], ["spare-ideas", True]]:
            failures.append(f"the worktrees and whether they can be removed: {removable}")
        driver.shot("webdriver-workstation-worktrees.png")

    # The agent's own log tells every list the app asked for: "session discussions".
    agent_log = os.path.join(os.path.dirname(facts["demo"]), "log")

    def list_loads():
        with open(agent_log, encoding="utf-8", errors="replace") as f:
            calls = [json.loads(line).get("argv", []) for line in f if line.startswith("{")]
        return sum(1 for argv in calls if argv[:2] == ["session", "discussions"])

    loads_before = list_loads()
    record_connection(driver)
    answer = stack.drop()
    if answer != "dropped":
        raise SystemExit(f"the rig did not cut its links: {answer}")
    # The states the page showed, kept by the page itself: a reconnect (with "Retry now"), then connected again.
    def came_back():
        seen = connection_states(driver)
        return any(s == "reconnecting" for s, _ in seen) and seen[-1][0] in ("connected", "failed")

    back = wait_until(came_back, GUARD_S)
    seen = connection_states(driver)
    if not any(s == "reconnecting" for s, _ in seen):
        failures.append(f"after the cut the page did not show a reconnect: {seen}")
    elif not any(s == "reconnecting" and retry for s, retry in seen):
        failures.append(f"the reconnect banner offered no \"Retry now\": {seen}")
    if not back or seen[-1][0] != "connected":
        failures.append(f"the workstation did not connect again: {seen}")
    if not wait_until(lambda: list_loads() > loads_before, 30):
        failures.append("the reconnect did not load the discussion list again")
    driver.shot("webdriver-workstation-reconnected.png")

    # A discussion of the main checkout, from the overview's board; Mod+E opens the files tab beside it.
    failed = open_demo_discussion(driver)
    if list_loads() - loads_before != 1:
        failures.append(f"the reconnect loaded the discussion list {list_loads() - loads_before} times, not once")
    if failed:
        raise SystemExit(failed)
    press(driver, CONTROL, "e")
    if driver.find("[data-testid=files-tab] [data-testid=file-tree]", 60) is None:
        raise SystemExit("Mod+E did not open the files tab")
    if not open_in_tree(driver, "README.md"):
        raise SystemExit(f"README.md did not open: {viewer(driver)}")
    if driver.find("[data-testid=file-viewer] .cm-content", 30) is None:
        raise SystemExit("the code editor did not load")
    driver.shot("webdriver-workstation-files.png")

    def state():
        return (viewer(driver) or [None, None])[1]

    # Typed into the editor and saved with Mod+S: the edit lands on the rig and the file follows the disk again.
    if not type_in_editor(driver, "Saved from the road.\n"):
        failures.append("the editor took no click")
    elif not wait_until(lambda: state() == "edited", 30):
        failures.append(f"typing did not edit README.md: {viewer(driver)}")
    else:
        driver.shot("webdriver-workstation-edited.png")
        press(driver, CONTROL, "s")
        if not wait_until(lambda: "Saved from the road." in rig_file(stack, "README.md"), 30):
            failures.append("Mod+S did not save README.md on the rig")
        elif not wait_until(lambda: state() == "following_disk", 30):
            failures.append(f"after the save README.md is still {state()}")

    # The editor's context menu: a right-click in the text shows it, and "Copy path and line" puts the file and the
    # clicked line on the desktop's clipboard (read back with xclip).
    set_focus(stack.env, app_window(stack.env))
    first = driver.find("[data-testid=file-viewer] .cm-line", 10)
    if first is None:
        failures.append("the editor shows no line to right-click")
    else:
        driver.run("window.__roadMenus = []; document.addEventListener('contextmenu', (e) => window.__roadMenus.push("
                   "[e.clientX, e.clientY, String(e.target && (e.target.className || e.target.tagName))]),"
                   " { capture: true }); return null")
        # The driver's pointer actions don't reach the page's contextmenu: a real right-click on the X display
        # does (the web view fills the window, so page points are window points).
        where = driver.run("const r = document.querySelector('[data-testid=file-viewer] .cm-content').getBoundingClientRect();"
                           " return [Math.round(r.left + 20), Math.round(r.top + Math.min(r.height, 200) / 2)]")
        subprocess.run(["xdotool", "mousemove", "--window", app_window(stack.env), str(where[0]), str(where[1]),
                        "click", "3"], env=stack.env)
        if driver.find("[data-testid=editor-menu]", 10) is None:
            failures.append("a right-click in the editor showed no menu (contextmenu events: "
                            f"{driver.run('return window.__roadMenus')})")
        else:
            driver.shot("webdriver-workstation-editor-menu.png")
            driver.click("Copy path and line", 10)

            def clipboard():
                r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=stack.env, capture_output=True,
                                   text=True, timeout=10)
                return r.stdout if r.returncode == 0 else None
            if not wait_until(lambda: (clipboard() or "").startswith("README.md:"), 30):
                failures.append(f"the clipboard holds {clipboard()!r}, not README.md and a line")

    # The agent edits the file the member is editing: Save meets the agent's change and shows the conflict bar;
    # Keep mine puts the edit on the agent's version, and the next save writes the member's text.
    if not open_in_tree(driver, "src/page.js"):
        failures.append(f"src/page.js did not open: {viewer(driver)}")
    elif not type_in_editor(driver, "// Mine, from the road\n") or not wait_until(lambda: state() == "edited", 30):
        failures.append(f"typing did not edit src/page.js: {viewer(driver)}")
    else:
        sent = driver.call("POST", driver.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            window.__core.invoke('host_send', { workstationId: arguments[0], discussionId: 'd_demo_edit',
                delivery: 'now', message: 'edit the landing page again', messageId: 'm_road_edit', attachments: null,
                choice: {} }).then(() => done('sent'), (e) => done(String(e && e.message || JSON.stringify(e))));
        """, "args": [workstation]})
        if sent != "sent":
            failures.append(f"the demo's edit could not be asked for: {sent}")
        elif not wait_until(lambda: "Edited by the demo agent" in rig_file(stack, "src/page.js"), GUARD_S):
            failures.append("the demo agent did not edit src/page.js")
        else:
            driver.click("Save", 10)
            if driver.find("[data-testid=conflict-bar]", 60) is None:
                failures.append(f"the save over the agent's change showed no conflict bar: {viewer(driver)}")
            else:
                driver.shot("webdriver-workstation-conflict.png")
                driver.click("Keep mine", 10)
                if not wait_until(lambda: state() == "edited", 30):
                    failures.append(f"Keep mine left src/page.js {state()}")
                # The editor has the keyboard again, as before the bar's buttons took it.
                if not wait_until(lambda: present(driver, ".cm-editor .cm-content:focus"), 10):
                    failures.append("after Keep mine the editor does not have the keyboard: " + str(driver.run(
                        "const a = document.activeElement; return a && (a.tagName + '.' + a.className)")))
                press(driver, CONTROL, "s")
                def mine_on_rig():
                    text = rig_file(stack, "src/page.js")
                    return "// Mine, from the road" in text and "edit the landing page again" not in text

                if not wait_until(mine_on_rig, 30):
                    failures.append(f"the save after Keep mine did not write the member's text: {viewer(driver)},"
                                    f" {rig_file(stack, 'src/page.js')!r}")
                elif not wait_until(lambda: state() == "following_disk", 30):
                    failures.append(f"after Keep mine and the save src/page.js is {state()}")

    # Replace all across the checkout, then Undo: the files on the rig change and come back.
    replaced = ("src/server.js", "src/defs.ts")
    before = {path: rig_file(stack, path) for path in replaced}
    set_focus(stack.env, app_window(stack.env))
    press(driver, CONTROL, SHIFT, "h")
    if driver.find("[data-testid=search-tab] input[aria-label=Replace]", 30) is None:
        failures.append("Mod+Shift+H did not open the search tab with its replace field")
    else:
        click_and_type(driver, "[data-testid=search-field]", "render")
        if driver.find("[data-testid=search-summary]", 60) is None:
            failures.append("the search for \"render\" showed no results")
        click_and_type(driver, "[data-testid=search-tab] input[aria-label=Replace]", "paint")
        button = driver.find("//*[@data-testid='search-tab']//button[starts-with(normalize-space(.), 'Replace ')]",
                             30, "xpath")
        if button is None:
            failures.append("no \"Replace\" button for the matches")
        else:
            driver.call("POST", driver.s(f"/element/{button}/click"), {})
            if not wait_until(lambda: all("paint" in rig_file(stack, p) for p in replaced), 60):
                failures.append("replace all did not change the files on the rig")
            elif driver.find("[data-testid=replace-bar]", 30) is None:
                failures.append("replace all showed no bar with Undo")
            else:
                driver.shot("webdriver-workstation-replaced.png")
                driver.click("Undo", 5)
                if not wait_until(lambda: all(rig_file(stack, p) == before[p] for p in replaced), 60):
                    failures.append("Undo did not bring the files back on the rig")

    # Hostile Markdown and an SVG with a script: shown, and none of their scripts runs. Mod+E goes back to the files.
    press(driver, CONTROL, "e")
    if driver.find("[data-testid=files-tab] [data-testid=file-tree]", 30) is None:
        failures.append("Mod+E did not bring the files tab back")
    if open_in_tree(driver, "docs/guide.md"):
        driver.click("Preview Markdown", 10)
        if driver.find("[data-testid=markdown-preview] img[src^='data:image/png']", 30) is None:
            failures.append("the Markdown preview did not show the checkout's image")
        driver.shot("webdriver-workstation-markdown.png")
    else:
        failures.append("docs/guide.md did not open")
    if open_in_tree(driver, "images/logo.svg"):
        if driver.find("[data-testid=image-view][src^='data:image/svg+xml']", 30) is None:
            failures.append("the SVG is not shown as an image")
    else:
        failures.append("images/logo.svg did not open")
    time.sleep(0.5)
    hostile = driver.run("return window.__hostile === undefined ? null : String(window.__hostile)")
    if hostile is not None:
        failures.append(f"checkout content ran script in the page: {hostile}")

    # The checkout's MP4 plays.
    if open_in_tree(driver, "media/demo.mp4"):
        if driver.find("[data-testid=video-view]", 30) is None:
            failures.append("the MP4 shows no player")
        else:
            played = driver.call("POST", driver.s("/execute/async"), {"script": """
                const done = arguments[arguments.length - 1];
                const v = document.querySelector('[data-testid=video-view]');
                v.muted = true;
                const check = () => v.currentTime > 0.2 ? done('playing') : v.error ? done('error ' + v.error.code) : setTimeout(check, 50);
                v.play().then(check, (e) => done('refused ' + e));
            """, "args": []}, timeout=60)
            if played != "playing":
                failures.append(f"the MP4 did not play: {played}")
            driver.shot("webdriver-workstation-video.png")
    else:
        failures.append("media/demo.mp4 did not open")

    # The seeded PDF: its pages drawn by pdf.js in its own worker (the first page's band is blue), its page link
    # scrolls to the second page, and none of its scripts runs.
    if open_in_tree(driver, "docs/manual.pdf"):
        first = "[data-testid=pdf-view] [data-page='1'][data-drawn=true]"
        if driver.find(first, 60) is None:
            shown = driver.run("return document.querySelector('[data-testid=file-viewer]')?.innerText")
            failures.append(f"the PDF's first page wasn't drawn: {shown!r}")
        else:
            pages = driver.run("return document.querySelector('[data-testid=pdf-view]').dataset.pages")
            band = driver.run("const c = document.querySelector(arguments[0] + ' canvas');"
                              " return [...c.getContext('2d').getImageData(8, 8, 1, 1).data]", first)
            if pages != "2" or band != [51, 115, 204, 255]:
                failures.append(f"the PDF shows {pages} pages, its first page's band {band}")
            driver.shot("webdriver-workstation-pdf.png")
            to_page = wait_until(lambda: driver.find(f"{first} [data-testid=pdf-link][href='#page-2']", 1))
            if to_page:
                driver.call("POST", driver.s(f"/element/{to_page}/click"), {})
            if driver.find("[data-testid=pdf-view] [data-page='2'][data-drawn=true]", 30) is None:
                failures.append("the page link didn't bring the second page into view")
        hostile = driver.run("return window.__hostile === undefined ? null : String(window.__hostile)")
        if hostile is not None:
            failures.append(f"the PDF ran script in the page: {hostile}")
    else:
        failures.append("docs/manual.pdf did not open")

    # The VM-layer update on offer: the sidebar button's dot and popover, a reminder an hour on, then the restart,
    # which goes through STOPPING to READY and connects again.
    def detail_state():
        return driver.run("const s = document.querySelector('[data-testid=workstation-status]');"
                          " return s && s.textContent")

    open_workstation_page(driver)
    update_button = driver.find("[data-testid=workstation-button] [data-testid=update-button]", 60)
    if update_button is None:
        failures.append("the workstation button shows no update on offer")
    else:
        driver.call("POST", driver.s(f"/element/{update_button}/click"), {})
        popover = driver.find("[data-testid=update-popover]", 10)
        title = driver.run("const p = document.querySelector('[data-testid=update-popover] strong');"
                           " return p && p.textContent")
        if popover is None or title != "Update ready for Local workstation":
            failures.append(f"the update popover did not open as it should: {title!r}")
        else:
            driver.shot("webdriver-workstation-update.png")
            clicked_at = time.time() * 1000
            driver.click("Remind me in 1 hour", 5)
            stored = driver.run("return localStorage.getItem('quarn.workstation-update-reminders')")
            remind_at = ((json.loads(stored or "{}").get("state") or {}).get("reminders") or {}).get(workstation, {})
            if remind_at.get("choice") != "remind" or abs(remind_at.get("remindAt", 0) - clicked_at - 3600000) > 60000:
                failures.append(f"the reminder was not kept for an hour on: {stored}")
            driver.run("document.querySelector('[data-testid=update-button]').click(); return null")
            stack.watch_connection(driver, workstation)
            driver.click("Restart to update", 10)
            confirm = "//*[@role='dialog']//button[normalize-space(.)='Restart to update']"

            def updating():
                # The confirmation of what the restart stops comes first when something runs.
                button = driver.find(confirm, 0.01, "xpath")
                if button is not None:
                    driver.call("POST", driver.s(f"/element/{button}/click"), {})
                return present(driver, "[data-testid=power-screen][data-phase=updating]")

            if not wait_until(updating, 30):
                failures.append(f"the restart to update showed no \"Installing updates\": {detail_state()}")
            elif stack.count("POST", f"/v1/workstations/{workstation}/vm-layer-update") != 1:
                failures.append("Restart to update sent no VM-layer update")
            else:
                driver.shot("webdriver-workstation-updating.png")
                if not wait_until(lambda: "READY" in (detail_state() or "")
                                  and not present(driver, "[data-testid=update-button]"), GUARD_S):
                    failures.append(f"after the update the workstation is {detail_state()}, the offer still shown:"
                                    f" {present(driver, '[data-testid=update-button]')}")
                # The restart cut the connection and the core's reconnect ended refused (not running yet): the
                # window attaches again once the workstation runs, on the page the member was on.
                elif not wait_until(lambda: connection(driver) == "connected", GUARD_S):
                    failures.append(f"after the update the page is {connection(driver)}; the core said"
                                    f" {driver.run('return window.__stackStates')}")
                    driver.shot("webdriver-workstation-update-not-back.png")

    # A failed workstation: the power screen offers "Repair", which starts it again.
    if stack.fail() != "failed":
        failures.append("the stack could not fail the workstation")
    elif driver.find("[data-testid=power-screen][data-phase=workstation_failed] [data-testid=repair-notice]",
                     60) is None:
        failures.append("the failed workstation offers no repair")
    else:
        driver.shot("webdriver-workstation-failed.png")
        driver.click("Repair", 5)
        if not wait_until(lambda: stack.count("POST", f"/v1/workstations/{workstation}/repair") == 1, 30):
            failures.append("Repair sent no repair request")
        elif not wait_until(lambda: not present(driver, "[data-testid=power-screen]")
                            and present(driver, "[data-testid=workstation-button][data-status=running]"), GUARD_S):
            shown = driver.run("const s = document.querySelector('[data-testid=power-screen]');"
                               " const b = document.querySelector('[data-testid=workstation-button]');"
                               " return [s && s.dataset.phase, b && b.dataset.status]")
            failures.append(f"after the repair the workstation did not come back: power screen, button {shown};"
                            f" the core said {driver.run('return window.__stackStates')}")
        else:
            driver.shot("webdriver-workstation-repaired.png")

except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-workstation-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_workstation_webdriver", failures)
