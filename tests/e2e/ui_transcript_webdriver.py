#!/usr/bin/env python3
"""The discussion view of the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as root
(the workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_transcript_webdriver.py <build dir> <screenshot dir>

The demo agent's seeded transcripts: the rich one dark and light, with its image attachment read through the
agent's attachment_read; the hostile one inert (its marker global stays unset, no "on…" attribute anywhere in the
page, the window stays where it is) with its one real link handed to the stack's browser; the 31-turn one with
"1 turn not shown."; the 2,000-turn one with its latest 30. A message sent and its answer streaming in while the
view follows the end; then the rig's links cut in the middle of an answer and restored, with no block lost or
doubled; a review sent to the discussion it reviews. The fork with the rarer cards (its carried approval, the
transcript and plan attached to its first message, delegate updates as one index entry, a used-up usage window, a
subagent's steps with "Show in chat") and a message refused for a project that has gone. Screenshots:
webdriver-transcript-rich-dark.png, -rich-light.png, -hostile.png, -window.png, -cards.png, -subagent.png,
-refused.png, -live.png, -reconnected.png, -review.png."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    GUARD_S, agent_lines, DemoStack, Driver, end_road, sign_in_to_shell, stopped_road, type_into, wait_until)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
notes = []
ENTER = "\ue007"
LINK = "https://example.com/hostile-link"


def chat(discussion):
    return f"[data-testid=chat-view][data-discussion='{discussion}']"


def open_chat(driver, discussion):
    """Opens a discussion from the overview's board and waits for its first turn."""
    driver.run("document.querySelector('[data-testid=workspace-button]')?.click(); return null")
    driver.click("Overview", 30)
    driver.click("Board")
    clicked = wait_until(lambda: driver.run(
        "const c = document.querySelector(`[data-testid=discussion-board] [data-discussion='${arguments[0]}']`);"
        " if (c) c.click(); return !!c", discussion))
    if not clicked:
        raise SystemExit(f"{discussion} is not on the board")
    if driver.find(f"{chat(discussion)} [data-testid=turn]", GUARD_S) is None:
        raise SystemExit(f"{discussion} shows no turn")
    # Every turn laid out, not only those in sight (what innerText reads).
    if driver.find(f"{chat(discussion)} [data-testid=transcript] > [data-settled]", GUARD_S) is None:
        raise SystemExit(f"{discussion} never laid out all its turns")


def open_everything(driver, discussion):
    """Opens every folded run, step and output of the view, so all of it is in the page."""
    for _ in range(200):
        opened = driver.run(
            "const b = document.querySelector(arguments[0] + ' [data-testid=transcript] button[aria-expanded=false],'"
            " + arguments[0] + ' [data-testid=transcript] button[data-fold=more]');"
            " if (b) b.click(); return !!b", chat(discussion))
        if not opened:
            return


def gap(driver, discussion):
    """How far the view is from its end, in pixels."""
    return driver.run("const s = document.querySelector(arguments[0] + ' [data-testid=transcript]');"
                      " return s ? s.scrollHeight - s.scrollTop - s.clientHeight : null", chat(discussion))


def status(driver, discussion):
    return driver.run("return document.querySelector(arguments[0])?.dataset.status", chat(discussion))


def texts(driver, discussion, testid):
    return driver.run("return [...document.querySelectorAll(arguments[0] + ' [data-testid=' + arguments[1] + ']')]"
                      ".map((e) => e.innerText.trim())", chat(discussion), testid) or []


stack = DemoStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts or "demo" not in facts:
        raise SystemExit(f"the stack has no demo workstation: {facts.get('no-workstation')}")
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear")

    # The rich transcript, dark then light.
    open_chat(driver, "d_demo_rich")
    open_everything(driver, "d_demo_rich")
    page = driver.run("return document.querySelector(arguments[0]).innerText", chat("d_demo_rich")) or ""
    for want in ("Plan limit reached", "Anthropic rate limit", "Anthropic is overloaded", "Context is full",
                 "Claude is signed out", "Can't reach Anthropic", "Turn failed", "Continue with Codex",
                 "Compact chat", "Sign in to Claude", "Retry in new chat", "Subagent", "Started", "npm test",
                 "the landing page", "Plan", "Compacted context", "the model"):
        if want not in page:
            failures.append(f"the rich transcript doesn't show {want!r}")
    if "litellm" in page.lower() or "org_demo--" in page:
        failures.append("the AI gateway's wording shows in a failure card")
    if driver.run("return document.documentElement.dataset.scheme") != "dark":
        failures.append("the app doesn't start dark")
    # The first message's image, read through the agent's attachment_read by its snapshot.
    preview = wait_until(lambda: driver.run(
        "return document.querySelector(arguments[0] + \" [data-turn='1'] [data-testid=attachment] img\")?.src",
        chat("d_demo_rich")))
    if not preview or not preview.startswith("data:image/png;base64,"):
        failures.append(f"the attachment's preview: {preview and preview[:40]}")
    agent_log = os.path.join(os.path.dirname(facts["demo"]), "log")
    if not [l for l in agent_lines(agent_log) if l.get("argv", [])[:2] == ["session", "attachment_read"]]:
        failures.append("the preview wasn't read through session attachment_read")
    # The diagram and the formulas load on demand and draw.
    for what in ("[data-testid=diagram] img", "[data-testid=math] .katex", "span[data-math] .katex"):
        if driver.find(f"{chat('d_demo_rich')} [data-turn='1'] [data-testid=answer] {what}", GUARD_S) is None:
            failures.append(f"the rich answer didn't draw {what}")
    driver.run("document.querySelector(arguments[0] + \" [data-turn='1'] [data-testid=answer]\").scrollIntoView();"
               " return null", chat("d_demo_rich"))
    driver.shot("webdriver-transcript-rich-dark.png")
    if driver.reload("[data-testid=sidebar]", "const a = JSON.parse(localStorage.getItem('quarn:appearance') || '{}');"
                     " a.theme = 'quarn-light'; localStorage.setItem('quarn:appearance', JSON.stringify(a))") is None:
        raise SystemExit("the shell did not come back after a reload")
    if driver.run("return document.documentElement.dataset.scheme") != "light":
        failures.append("the light theme didn't apply")
    if driver.find(f"{chat('d_demo_rich')} [data-testid=turn]", 3) is None:
        open_chat(driver, "d_demo_rich")
    open_everything(driver, "d_demo_rich")
    driver.find(f"{chat('d_demo_rich')} [data-turn='1'] [data-testid=answer] [data-testid=diagram] img", GUARD_S)
    driver.run("document.querySelector(arguments[0] + \" [data-turn='1'] [data-testid=answer]\").scrollIntoView();"
               " return null", chat("d_demo_rich"))
    driver.shot("webdriver-transcript-rich-light.png")
    driver.reload("[data-testid=sidebar]", "const a = JSON.parse(localStorage.getItem('quarn:appearance') || '{}');"
                  " a.theme = 'quarn'; localStorage.setItem('quarn:appearance', JSON.stringify(a))")

    # The hostile transcript: nothing runs, no handler is drawn, the window stays put, the link goes outside.
    open_chat(driver, "d_demo_hostile")
    open_everything(driver, "d_demo_hostile")
    where = driver.run("return location.href")
    driver.run("const m = document.querySelector(arguments[0] + ' [data-testid=answer]');"
               " for (const el of m.querySelectorAll('*')) for (const k of ['mouseover', 'mouseenter', 'click'])"
               " if (!el.closest('a')) el.dispatchEvent(new MouseEvent(k, { bubbles: true })); return null",
               chat("d_demo_hostile"))
    found = driver.run(
        "const all = [...document.querySelectorAll('*')];"
        " return { marker: window.__hostile === undefined ? null : String(window.__hostile),"
        " handlers: all.flatMap((el) => [...el.attributes].filter((a) => a.name.startsWith('on'))"
        "   .map((a) => el.tagName + '.' + a.name)),"
        " frames: document.querySelectorAll('iframe, frame, object, embed').length,"
        " controls: document.querySelectorAll(arguments[0] + ' [data-testid=markdown] :is(form, input, button, style)')"
        "   .length }", chat("d_demo_hostile"))
    if found != {"marker": None, "handlers": [], "frames": 0, "controls": 0}:
        failures.append(f"the hostile transcript isn't inert: {found}")
    driver.shot("webdriver-transcript-hostile.png")
    # The javascript: link first, then the real one: once the real one reached the browser, the first click has
    # been handled too.
    link = ("const a = [...document.querySelectorAll(arguments[0] + ' [data-testid=answer] a')]"
            ".find((x) => x.innerText === arguments[1]); if (a) a.click(); return !!a")
    driver.run(link, chat("d_demo_hostile"), "click me")
    clicked = driver.run(link, chat("d_demo_hostile"), "the project page")
    browser_log = os.path.join(stack.logs, "browser.log")
    if not clicked or not wait_until(lambda: os.path.exists(browser_log) and LINK in open(browser_log).read(), 30):
        failures.append("the hostile transcript's link didn't reach the stack's browser")
    if driver.run("return location.href") != where or driver.run("return window.__hostile") is not None:
        failures.append("the hostile transcript moved the window or ran its script")

    # 31 turns: the first behind the note.
    open_chat(driver, "d_demo_turns")
    note = wait_until(lambda: driver.run(
        "return document.querySelector(arguments[0] + ' [data-testid=turn-window]')?.innerText", chat("d_demo_turns")))
    if not note or "1 turn not shown." not in note:
        failures.append(f"the 31-turn transcript's note: {note!r}")
    shown = driver.run("return document.querySelectorAll(arguments[0] + ' [data-testid=turn]').length",
                       chat("d_demo_turns"))
    if shown != 30:
        failures.append(f"the 31-turn transcript shows {shown} turns")
    driver.shot("webdriver-transcript-window.png")

    # 2,000 turns: the latest 30, the rest behind the note.
    open_chat(driver, "d_demo_history")
    note = wait_until(lambda: driver.run(
        "return document.querySelector(arguments[0] + ' [data-testid=turn-window]')?.innerText",
        chat("d_demo_history")))
    shown = driver.run("return document.querySelectorAll(arguments[0] + ' [data-testid=turn]').length",
                       chat("d_demo_history"))
    if not note or "1970 turns not shown." not in note or shown != 30:
        failures.append(f"the 2,000-turn transcript: {note!r}, {shown} turns shown")

    # The fork with the rarer cards: its carried approval and attached transcript and plan in the header, two
    # turns of delegate updates as one entry of the index, the used-up window in the usage limit's fact.
    open_chat(driver, "d_demo_cards")
    cards = chat("d_demo_cards")
    carried = wait_until(lambda: driver.run(
        "return document.querySelector(arguments[0] + ' [data-testid=carried-approvals]')?.innerText", cards), 30)
    if not carried or "1 approval carried over" not in carried:
        failures.append(f"the fork's carried approval: {carried!r}")
    attached = texts(driver, "d_demo_cards", "attached-context")
    if len(attached) != 2 or "Attached transcript" not in attached[0] or "Plan of the theme toggle" not in attached[1]:
        failures.append(f"the first message's attachments: {attached}")
    if any("quarn-context" in t for t in texts(driver, "d_demo_cards", "user-message")):
        failures.append("the first message shows its context blocks")
    index = driver.run("return [...document.querySelectorAll(arguments[0] + ' [data-testid=turn-index] [data-turn]')]"
                       ".map((b) => b.getAttribute('aria-label'))", cards) or []
    if index != ["Turn 1: Carry on from the tour: store the theme choice.",
                 "Turn 2: 3 delegate updates: Write the theme docs, Test both themes",
                 "Turn 4: Keep going with the tests."]:
        failures.append(f"the fork's turn index: {index}")
    fact = wait_until(lambda: "Used up: Opus weekly limit, resets in 2d" in "".join(
        texts(driver, "d_demo_cards", "failure-card")), 60)
    if not fact:
        failures.append(f"the usage limit's fact: {texts(driver, 'd_demo_cards', 'failure-card')}")
    driver.run("document.querySelector(arguments[0] + ' [data-testid=transcript]').scrollTop = 0; return null", cards)
    driver.shot("webdriver-transcript-cards.png")
    # The Agents tab: the subagent's own steps, and "Show in chat" going to the card that started it.
    driver.run("document.querySelector('button[aria-label=\"Show panel\"]')?.click(); return null")
    wait_until(lambda: driver.run("return !!document.querySelector('[data-testid=panel-launcher]')"), 30)
    driver.run("const b = [...document.querySelectorAll('[data-testid=panel-launcher] button')]"
               ".find((x) => /Agents/.test(x.innerText)); if (b) b.click(); return !!b")
    if not wait_until(lambda: driver.run(
            "const r = document.querySelector('[data-testid=subagent-row]'); if (r) r.click(); return !!r"), 30):
        failures.append("the Agents tab lists no subagent")
    steps = driver.find("[data-testid=subagent-page] [data-testid=subagent-steps]", 30)
    page = driver.run("return document.querySelector('[data-testid=subagent-page]')?.innerText") or ""
    for want in ("Brief from this chat", "Show in chat", "Looking for the storage helpers.", "localStorage"):
        if steps is None or want not in page:
            failures.append(f"the subagent's page lacks {want!r}: {page[:300]!r}")
    driver.run("const s = document.querySelector(arguments[0] + ' [data-testid=transcript]'); s.scrollTop = s.scrollHeight;"
               " return null", cards)
    driver.click("Show in chat")
    lit = wait_until(lambda: driver.run(
        "const c = document.querySelector(arguments[0] + ' [data-testid=subagent-card][data-highlight]');"
        " const s = document.querySelector(arguments[0] + ' [data-testid=transcript]');"
        " if (!c || !s) return false; const a = c.getBoundingClientRect(), b = s.getBoundingClientRect();"
        " return a.top >= b.top && a.top < b.bottom", cards), 30)
    if not lit:
        failures.append("Show in chat didn't bring the subagent's card into view, lit")
    driver.shot("webdriver-transcript-subagent.png")
    driver.click("Back to agents")

    # A message to a discussion whose project has gone: refused, its card says so, the text back in the composer.
    open_chat(driver, "d_demo_gone")
    type_into(driver, f"{chat('d_demo_gone')} [data-testid=composer-editor]", "tidy the old project" + ENTER)
    refused = wait_until(lambda: [t for t in texts(driver, "d_demo_gone", "failure-card") if "Message not sent" in t], 60)
    if not refused or "There's no project old-demo on this workstation." not in refused[0] \
            or "Your message is back in the composer." not in refused[0]:
        failures.append(f"the refused send's card: {refused}")
    back = driver.run("return document.querySelector(arguments[0] + ' [data-testid=composer-editor]')?.innerText",
                      chat("d_demo_gone")) or ""
    if "tidy the old project" not in back:
        failures.append(f"the refused message isn't back in the composer: {back!r}")
    driver.shot("webdriver-transcript-refused.png")

    # A message and its answer streaming in while the view follows its end.
    open_chat(driver, "d_demo_hello")
    before = len(texts(driver, "d_demo_hello", "turn"))
    type_into(driver, f"{chat('d_demo_hello')} [data-testid=composer-editor]", "hello from the transcript road" + ENTER)
    if not wait_until(lambda: status(driver, "d_demo_hello") == "working"):
        raise SystemExit("the sent message didn't start a turn")
    gaps = []
    while status(driver, "d_demo_hello") == "working":
        gaps.append(gap(driver, "d_demo_hello"))
        if len(gaps) == 3:
            driver.shot("webdriver-transcript-live.png")
        if len(gaps) > 2000:
            break
    if not gaps or any(g is None or g > 2 for g in gaps):
        failures.append(f"the view didn't follow the streaming answer: {gaps[:20]}")
    answers = [t for t in texts(driver, "d_demo_hello", "answer") if "hello from the transcript road" in t]
    if len(answers) != 1:
        failures.append(f"the streamed answer: {answers}")

    # The rig's links cut in the middle of an answer and back: every block once.
    type_into(driver, f"{chat('d_demo_hello')} [data-testid=composer-editor]", "hello once more, through a cut" + ENTER)
    # Cut once the agent took the message and its turn has begun to show (the working status alone is the
    # interface's own, set before the message has gone).
    took = wait_until(lambda: [l for l in agent_lines(agent_log) if l.get("argv", [])[:2] == ["session", "send"]
                               and "hello once more, through a cut" in l.get("stdin", "")])
    begun = wait_until(lambda: driver.run(
        "const t = [...document.querySelectorAll(arguments[0] + ' [data-testid=turn]')].pop();"
        " return !!t && t.innerText.includes('hello once more, through a cut')"
        " && !!t.querySelector('[data-testid=step-run], [data-testid=step], [data-testid=progress-text]')",
        chat("d_demo_hello")))
    if not took or not begun:
        raise SystemExit("the second message's turn didn't begin")
    if status(driver, "d_demo_hello") != "working":
        notes.append("the second turn had ended before the cut")
    answer = stack.drop()
    if answer != "dropped":
        raise SystemExit(f"the rig did not cut its links: {answer}")
    settled = wait_until(lambda: status(driver, "d_demo_hello") in ("done", "unread") and any(
        "hello once more, through a cut" in t for t in texts(driver, "d_demo_hello", "answer")), 120)
    if not settled:
        failures.append("the answer after the cut never arrived")
    users = [t for t in texts(driver, "d_demo_hello", "user-message") if "hello once more, through a cut" in t]
    answers = [t for t in texts(driver, "d_demo_hello", "answer") if "hello once more, through a cut" in t]
    turns = len(texts(driver, "d_demo_hello", "turn"))
    if len(users) != 1 or len(answers) != 1 or turns != before + 2:
        failures.append(f"after the cut: {len(users)} messages, {len(answers)} answers, {turns} turns (from {before})")
    driver.shot("webdriver-transcript-reconnected.png")

    # A review sent to the discussion it reviews: the instruction and the answer reach that discussion's agent.
    open_chat(driver, "d_demo_review")
    driver.click("Send review")
    picked = wait_until(lambda: driver.run(
        "const i = [...document.querySelectorAll('[role=menuitem]')].find((x) => x.innerText === 'Say hello');"
        " if (i) i.click(); return !!i"))
    if not picked:
        raise SystemExit("the review's targets don't list the reviewed discussion")
    review = wait_until(lambda: [l for l in agent_lines(agent_log) if l.get("argv", [])[:2] == ["session", "send"]
                                 and "d_demo_hello" in l["argv"] and "Address my review comments" in l.get("stdin", "")
                                 and "Two findings" in l.get("stdin", "")])
    if not review:
        failures.append("the review didn't reach the reviewed discussion")
    if not wait_until(lambda: "Review sent to Say hello" in (driver.run(
            "return document.querySelector(arguments[0] + ' [data-testid=review-sent]')?.innerText",
            chat("d_demo_review")) or ""), 30):
        failures.append("the reviewed turn doesn't say where its review went")
    driver.shot("webdriver-transcript-review.png")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-transcript-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_transcript_webdriver", failures, notes)
