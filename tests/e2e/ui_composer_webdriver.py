#!/usr/bin/env python3
"""The composer of the real app on the local stack of scripts/run, driven through WebKitWebDriver: run as root (the
workstation rig needs it) inside tests/fixtures/desktop/gui-session.

  ui_composer_webdriver.py <build dir> <screenshot dir>

The member signs in and lands on the new-session home, whose cards read the service. A prompt with an @ mention
picked from the typeahead and a file chosen through the picker's input starts a session: the demo agent's log holds
the composed text and the stored file name, the file lies in the workstation's attachments folder. The agent asks
to run the tests ("Allow once"), then asks three questions, the last one secret: the secret is sent and shows
nowhere in the page. "Allow for this chat" saves an approval; while the next request waits it is revoked from the
session options ("Revoke approval?", "Stop agent and revoke"). An issue linked from the session options, another
session's transcript and the preview check go with a message. A draft left in the composer comes back after a reload
of the window. A PDF attached then shows its first page. A failed turn's "Retry in new chat" opens a new chat with the failed one's transcript attached.
Screenshots: webdriver-composer-home.png, -typeahead.png, -approval.png, -questions.png, -approvals.png,
-revoke.png, -linked.png, -draft.png, -pdf.png, -retry.png."""
import glob
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    GUARD_S, agent_lines, Driver, end_road, local_stack, ServiceStack, sign_in_to_shell, stopped_road, type_into, wait_until)

BUILD, SHOTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(SHOTS, exist_ok=True)
failures = []
ENTER = "\ue007"
SECRET = "s3cret-road-token"
NEW_EDITOR = "[data-testid=new-session] [data-testid=composer-editor]"
CHAT_EDITOR = "[data-testid=chat-view] [data-testid=composer-editor]"
OPTIONS = "[data-testid=chat-view] [data-testid=session-options]"


class DemoStack(ServiceStack):
    """The service stack with the demo agent and its seeded checkout, as scripts/run starts it."""
    start_service = local_stack.Stack.start_service


def verb_lines(log, verb):
    return [l for l in agent_lines(log) if l.get("argv", [None, None])[:2] == ["session", verb]]


def settled(driver):
    return wait_until(lambda: driver.run(
        "return document.querySelector('[data-testid=chat-view]').dataset.status") != "working")


def open_options(driver):
    if driver.run("return document.querySelector('[data-testid=session-options-menu]') !== null"):
        return True
    driver.run(f"document.querySelector('{OPTIONS}').click(); return null")
    return driver.find("[data-testid=session-options-menu]", 10) is not None


def click_in(driver, css):
    return driver.run("const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e", css)


def editor_text(driver):
    return driver.run("const e = document.querySelector('[data-testid=chat-view] [data-testid=composer-editor]');"
                      " return e ? e.innerText : null")


stack = DemoStack(BUILD, True, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    if "workstation" not in facts or "demo" not in facts:
        raise SystemExit(f"the stack has no demo workstation: {facts.get('no-workstation')}")
    agent_log = os.path.join(os.path.dirname(facts["demo"]), "log")
    home = os.path.join(stack.temp, "workstation-home")
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), SHOTS, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear")

    # The home: every card read from the service (or the records) once the workstation is attached.
    if driver.find("[data-testid=home-grid]", GUARD_S) is None:
        raise SystemExit("the new-session home did not appear")
    cards = ("home-activity", "home-recent", "home-pull-requests", "home-workstation", "home-budget", "home-week")
    states = wait_until(lambda: (s := driver.run(
        "return arguments[0].map((c) => document.querySelector(`[data-testid=${c}]`)?.dataset.state || null)",
        list(cards))) and all(x == "ready" for x in s) and s)
    if not states:
        grid = driver.run("return document.querySelector('[data-testid=home-grid]').innerText")
        failures.append(f"the home's cards aren't all ready: {grid!r}")
    texts = driver.run("return document.querySelector('[data-testid=home-grid]').innerText") or ""
    for want in ("$42 of $500 this month", "local/demo#1", "sessions"):
        if want not in texts:
            failures.append(f"the home doesn't show {want!r}: {texts!r}")
    if wait_until(lambda: driver.find("[data-testid=new-session] [data-testid=composer-editor]", 1)) is None:
        raise SystemExit("the new-session composer did not appear")
    # The workstation's projects: the demo checkout is chosen.
    wait_until(lambda: driver.run("return document.querySelector('[data-testid=new-session-project]')?.value") == "demo")
    driver.shot("webdriver-composer-home.png")

    # A prompt with a mention picked from the typeahead.
    type_into(driver, NEW_EDITOR, "Please allow the tests for @page")
    option = wait_until(lambda: driver.run(
        "return [...document.querySelectorAll('[data-testid=typeahead] [role=option]')].map((o) => o.innerText)"))
    if not option or not option[0].startswith("src/page.js"):
        failures.append(f"the typeahead doesn't offer src/page.js first: {option}")
    driver.shot("webdriver-composer-typeahead.png")
    type_into(driver, NEW_EDITOR, ENTER)
    chip = wait_until(lambda: driver.run(
        "return document.querySelector('[data-testid=new-session] [data-kind=path]')?.innerText"))
    if chip != "src/page.js":
        failures.append(f"the picked mention isn't a chip: {chip!r}")
    type_into(driver, NEW_EDITOR, "and read the notes")

    # A file through the picker's input.
    notes = os.path.join(tempfile.mkdtemp(prefix="quarn-composer-"), "road-notes.txt")
    with open(notes, "w") as f:
        f.write("notes from the road\n")
    type_into(driver, "[data-testid=new-session] [data-testid=composer-file-input]", notes)
    if not wait_until(lambda: driver.find("[data-testid=composer-files] li[data-state=uploaded]", 1)):
        listed = driver.run("return document.querySelector('[data-testid=composer-files]')?.innerText")
        failures.append(f"the file didn't upload: {listed!r}")

    driver.click("Start session")
    if driver.find("[data-testid=chat-view]", GUARD_S) is None:
        raise SystemExit("the new session's tab did not open")
    discussion = driver.run("return document.querySelector('[data-testid=chat-view]').dataset.discussion")

    # The demo agent got the composed text: the mention in backticks, the file by its stored name, once.
    sent = wait_until(lambda: [l for l in verb_lines(agent_log, "send") if discussion in l["argv"]])
    message = json.loads(sent[0]["stdin"]) if sent else {}
    stored = (message.get("attachments") or [""])[0]
    text = message.get("text", "")
    if "`src/page.js`" not in text or f"`[file: {stored}]`" not in text or text.count("[file:") != 1:
        failures.append(f"the composed text isn't as sent: {message}")
    if not stored.endswith("-road-notes.txt"):
        failures.append(f"the stored name doesn't keep the file's name: {stored!r}")
    kept = glob.glob(os.path.join(home, ".quarn", "attachments", discussion, "*-road-notes.txt"))
    if len(kept) != 1 or open(kept[0]).read() != "notes from the road\n":
        failures.append(f"the file isn't in the workstation's attachments folder: {kept}")

    # The approval: "Allow once" answers it, and the card goes.
    if driver.find("[data-testid=approval-card]", GUARD_S) is None:
        raise SystemExit("the approval card did not appear")
    card = driver.run("return document.querySelector('[data-testid=approval-card]').innerText")
    for want in ("Run this command?", "npm test", "Allow for this chat", "Allow once"):
        if want not in card:
            failures.append(f"the approval card lacks {want!r}: {card!r}")
    driver.shot("webdriver-composer-approval.png")
    driver.click("Allow once")
    answered = wait_until(lambda: verb_lines(agent_log, "answer"))
    if not answered or "allow_once" not in answered[0]["argv"]:
        failures.append(f"the agent didn't get allow_once: {answered}")
    if not wait_until(lambda: driver.find("[data-testid=approval-card]", 0) is None):
        failures.append("the approval card stayed after the answer")
    # The turn ends before the next message.
    wait_until(lambda: driver.run("return document.querySelector('[data-testid=chat-view]').dataset.status") != "working")

    # Three questions, the last one secret.
    type_into(driver, CHAT_EDITOR, "ask me about the theme" + ENTER)
    if driver.find("[data-testid=question-card]", GUARD_S) is None:
        raise SystemExit("the question card did not appear")
    driver.shot("webdriver-composer-questions.png")
    driver.run("document.querySelector('[data-testid=question-card] input[type=radio]').click(); return null")
    steps = wait_until(lambda: driver.run(
        "return document.querySelector('[data-testid=question-card] h3')?.innerText.includes('pages') || null"))
    if not steps:
        failures.append("choosing the first option didn't move on to the second question")
    driver.run("document.querySelector('[data-testid=question-card] input[type=checkbox]').click(); return null")
    driver.click("Next")
    if wait_until(lambda: driver.find("[data-testid=question-card] input[type=password]", 1)) is None:
        raise SystemExit("the secret question has no password field")
    type_into(driver, "[data-testid=question-card] input[type=password]", SECRET)
    driver.click("Answer")
    answers = wait_until(lambda: [l for l in verb_lines(agent_log, "answer") if SECRET in l.get("stdin", "")])
    if not answers:
        failures.append(f"the secret answer wasn't sent: {verb_lines(agent_log, 'answer')}")
    else:
        given = json.loads(answers[0]["stdin"])["answers"]
        if [a["question"] for a in given] != ["q1", "q2", "q3"] or given[0].get("selected") != ["Dark"]:
            failures.append(f"the answers aren't as chosen: {given}")
    wait_until(lambda: driver.find("[data-testid=question-card]", 0) is None)
    page = driver.run("return document.documentElement.outerHTML + document.body.innerText") or ""
    if SECRET in page:
        failures.append("the secret shows in the page")

    # "Allow for this chat" saves the rule as an approval of this session.
    settled(driver)
    type_into(driver, CHAT_EDITOR, "allow the tests for this chat" + ENTER)
    if driver.find("[data-testid=approval-card]", GUARD_S) is None:
        raise SystemExit("the second approval card did not appear")
    driver.click("Allow for this chat")
    if not wait_until(lambda: [l for l in verb_lines(agent_log, "answer") if "allow_for_discussion" in l["argv"]]):
        failures.append("the agent didn't get allow_for_discussion")
    settled(driver)

    # While the next request waits, revoking asks first and stops the agent.
    type_into(driver, CHAT_EDITOR, "allow the tests once more" + ENTER)
    if driver.find("[data-testid=approval-card]", GUARD_S) is None:
        raise SystemExit("the third approval card did not appear")
    if not open_options(driver):
        raise SystemExit("the session options menu did not open")
    count = wait_until(lambda: (t := driver.run(
        "return document.querySelector('[data-testid=options-approvals]')?.innerText || ''")) and "1 approval" in t and t)
    if not count:
        menu = driver.run("return document.querySelector('[data-testid=session-options-menu]').innerText")
        failures.append(f"the options don't count 1 approval: {menu!r}")
    click_in(driver, "[data-testid=options-approvals]")
    row = wait_until(lambda: driver.run("return document.querySelector('[data-testid=approval-row]')?.innerText"))
    if not row or "npm test" not in row or "Revoke" not in row:
        failures.append(f"the approvals page doesn't list the saved rule: {row!r}")
    driver.shot("webdriver-composer-approvals.png")
    driver.click("Revoke")
    dialog = wait_until(lambda: driver.run("return document.querySelector('[role=dialog]')?.innerText"))
    for want in ("Revoke approval?", "The agent is waiting for you in this session.",
                 "Revoking will stop it and end the work in progress.", "Stop agent and revoke"):
        if not dialog or want not in dialog:
            failures.append(f"the revoke dialog lacks {want!r}: {dialog!r}")
    driver.shot("webdriver-composer-revoke.png")
    driver.click("Stop agent and revoke")
    if not wait_until(lambda: [l for l in verb_lines(agent_log, "revoke") if discussion in l["argv"]]):
        failures.append("the agent wasn't asked to revoke the approval")
    if not wait_until(lambda: "No approvals" in (driver.run(
            "return document.querySelector('[data-testid=approvals-page]')?.innerText") or "")):
        failures.append("the approvals page doesn't show the list empty after the revoke")
    driver.run("document.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); return null")
    if driver.find("[data-testid=approval-card]", 2) is not None:
        driver.click("Decline")
    settled(driver)

    # An issue, another session's transcript and the preview check go with the next message.
    open_options(driver)
    click_in(driver, "[data-testid=options-link-issue]")
    type_into(driver, "[data-testid=link-issue-page] input", "dark")
    click_in_text = wait_until(lambda: driver.run(
        "const b = [...document.querySelectorAll('[data-testid=link-issue-page] button')]"
        ".find((x) => x.innerText.includes('local/demo#5')); if (b) b.click(); return !!b"))
    if not click_in_text:
        failures.append("the issue search doesn't offer local/demo#5 for 'dark'")
    linked = wait_until(lambda: driver.run(
        "return document.querySelector('[data-testid=chat-view] [data-testid=composer-attached]')?.innerText"))
    if not linked or "Dark theme links are hard to read" not in linked:
        failures.append(f"the linked issue isn't in the composer: {linked!r}")
    open_options(driver)
    click_in(driver, "[data-testid=options-transcripts]")
    other = wait_until(lambda: driver.run(
        "const r = [...document.querySelectorAll('[data-testid=transcripts-page] label')]"
        ".find((l) => l.innerText.includes('Transcript')); if (r) r.querySelector('input').click(); return !!r"))
    if not other:
        failures.append("the transcripts page lists no other session")
    driver.click("Attach")
    if not wait_until(lambda: "Transcript:" in (driver.run(
            "return document.querySelector('[data-testid=chat-view] [data-testid=composer-attached]')?.innerText") or "")):
        failures.append("the attached transcript isn't in the composer")
    open_options(driver)
    click_in(driver, "[data-testid=options-preview] input")
    driver.run("document.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); return null")
    driver.shot("webdriver-composer-linked.png")
    type_into(driver, CHAT_EDITOR, "summarise the attached work" + ENTER)
    sent = wait_until(lambda: [json.loads(l["stdin"]) for l in verb_lines(agent_log, "send")
                               if discussion in l["argv"] and "summarise the attached work" in l.get("stdin", "")])
    text = sent[0].get("text", "") if sent else ""
    for want in ("Issue local/demo#5: Dark theme links are hard to read", '<quarn-context kind="transcript"', "Member:",
                 "After you change code, check the change in the preview and report what you checked."):
        if want not in text:
            failures.append(f"the sent text lacks {want!r}: {text[:600]!r}")
    # The attached transcript may hold the demo's own words: whatever the agent asks then is turned down.
    if driver.find("[data-testid=approval-card], [data-testid=question-card]", 5) is not None:
        label = next((b for b in ("Decline", "Skip") if driver.button(b, 1) is not None), None)
        if label:
            driver.click(label)

    # A draft: saved on the workstation, back after a reload.
    settled(driver)
    type_into(driver, CHAT_EDITOR, "a draft to keep")
    saved = wait_until(lambda: [l for l in verb_lines(agent_log, "draft_save")
                                if discussion in l["argv"] and "a draft to keep" in l.get("stdin", "")])
    if not saved:
        failures.append("the draft wasn't saved on the workstation")
    driver.run("location.reload(); return null")
    if driver.find("[data-testid=sidebar]", GUARD_S) is None:
        raise SystemExit("the shell did not come back after the reload")
    if driver.find("[data-testid=chat-view]", 2) is None:
        opened = wait_until(lambda: driver.run(
            "const b = document.querySelector(`[data-testid=home-recent] [data-discussion='${arguments[0]}']`);"
            " if (b) b.click(); return !!b", discussion))
        if not opened:
            raise SystemExit("the session isn't among the recent ones after the reload")
    back = wait_until(lambda: (editor_text(driver) or "").strip() == "a draft to keep")
    if not back:
        failures.append(f"the draft didn't come back: {editor_text(driver)!r}")
    driver.shot("webdriver-composer-draft.png")

    # A failed turn: "Retry in new chat" opens a new chat with the message and this chat's transcript attached.
    # The draft goes first: selected whole (the editor already focused keeps the selection), then typed over.
    driver.run("const e = document.querySelector(arguments[0]); e.focus(); const r = document.createRange();"
               " r.selectNodeContents(e); const s = getSelection(); s.removeAllRanges(); s.addRange(r); return null",
               CHAT_EDITOR)
    type_into(driver, CHAT_EDITOR, "\ue003please fail now" + ENTER)
    # Clicked in the page: under load a toast or the usage trigger can cover the card's button where the driver
    # would click.
    if not wait_until(lambda: driver.run(
            "const b = [...document.querySelectorAll('[data-testid=chat-view] [data-testid=failure-card] button')]"
            ".find((e) => e.textContent.trim() === 'Retry in new chat'); if (b) b.click(); return !!b")):
        raise SystemExit("the failure card offers no Retry in new chat")
    fresh = wait_until(lambda: (i := driver.run(
        "return document.querySelector('[data-testid=chat-view]')?.dataset.discussion")) and i != discussion and i)
    if not fresh:
        raise SystemExit("Retry in new chat opened no new chat")
    attached = wait_until(lambda: driver.run(
        "return document.querySelector('[data-testid=chat-view] [data-testid=composer-attached]')?.innerText"))
    if not attached or "Transcript:" not in attached:
        failures.append(f"the new chat has no transcript attached: {attached!r}")
    if (editor_text(driver) or "").strip() != "please fail now":
        failures.append(f"the new chat's composer doesn't hold the message: {editor_text(driver)!r}")
    driver.shot("webdriver-composer-retry.png")
    driver.click("Send")
    retried = wait_until(lambda: [json.loads(l["stdin"]) for l in verb_lines(agent_log, "send") if fresh in l["argv"]])
    text = retried[0].get("text", "") if retried else ""
    if '<quarn-context kind="transcript"' not in text or "Member:\nPlease allow the tests" not in text:
        failures.append(f"the retried message doesn't carry the failed chat's transcript: {text[:600]!r}")
    # A PDF attached to the session shows its first page, drawn 192 pixels wide.
    type_into(driver, "[data-testid=chat-view] [data-testid=composer-file-input]", os.path.join(home, "demo", "docs", "manual.pdf"))
    preview = wait_until(lambda: driver.run(
        "const i = document.querySelector('[data-testid=chat-view] [data-testid=pdf-preview]');"
        " return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.src.slice(0, 22)] : null"))
    if preview != [192, "data:image/png;base64,"]:
        failures.append(f"the attached PDF shows no first page 192 pixels wide: {preview}")
    driver.shot("webdriver-composer-pdf.png")
except SystemExit as stop:
    stopped_road(failures, driver, stop, "webdriver-composer-failure.png")
finally:
    if driver:
        driver.stop()
    stack.stop()

end_road("ui_composer_webdriver", failures)
