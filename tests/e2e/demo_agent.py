#!/usr/bin/env python3
"""The demo agent of the local stack, on the rig: its seeded checkout, the turns its message words pick, following
before and after a send, an interrupt that hands a queued message back, and a test's script winning over it. The
agent is called over real SSH (OpenSSH's client against the rig's sshd), as root.

  demo_agent.py <workstation-rig> <quarn-fake-agent> <terminal tools dir>"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

RIG, AGENT, TOOLS = sys.argv[1:4]
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


class Workstation:
    def __init__(self):
        self.temp = tempfile.mkdtemp(prefix="quarn-demo-test-")
        self.home = os.path.join(self.temp, "home")
        os.makedirs(self.home)
        self.rig = subprocess.Popen([RIG, "--agent", AGENT, "--demo", self.home, "--tools", TOOLS],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.facts = {}
        for line in self.rig.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "ready":
                break
            self.facts.setdefault(key, value)
        if "dir" not in self.facts:
            raise SystemExit("the rig didn't start")
        self.agent_dir = os.path.join(self.facts["dir"], "agent")
        os.mkdir(os.path.join(self.agent_dir, "demo"), 0o777)
        os.chmod(os.path.join(self.agent_dir, "demo"), 0o777)
        self.key = os.path.join(self.temp, "key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.key], check=True)
        with open(self.key + ".pub") as f:
            self.rig.stdin.write("authorize " + f.read().strip() + "\n")
        self.rig.stdin.flush()
        if self.rig.stdout.readline().strip() != "ok":
            raise SystemExit("the rig refused the key")

    def ssh_argv(self, line):
        return ["ssh", "-q", "-p", self.facts["ssh-port"], "-i", self.key, "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", f"{self.facts['user']}@127.0.0.1", line]

    def sh(self, line, stdin=""):
        r = subprocess.run(self.ssh_argv(line), input=stdin, capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    def agent(self, *words, stdin=""):
        """A one-shot verb: its exit status and its first output line read as JSON (None when there is none)."""
        code, out, err = self.sh("quarn-workstation-agent " + " ".join(shlex.quote(w) for w in words), stdin)
        first = out.splitlines()[0] if out.strip() else None
        return code, (json.loads(first) if first else None), out

    def transcript(self, discussion):
        _, _, out = self.agent("session", "transcript", "--discussion", discussion)
        return [json.loads(l) for l in out.splitlines() if l.strip()]

    def until(self, discussion, done, what):
        """The transcript once `done(lines)` holds; a hang guard of a minute."""
        end = time.monotonic() + 60
        while time.monotonic() < end:
            lines = self.transcript(discussion)
            if done(lines):
                return lines
            time.sleep(0.1)
        failures.append(f"{discussion}: {what} never came: {[l.get('kind') for l in self.transcript(discussion)]}")
        return self.transcript(discussion)

    def start(self, discussion, title="A test"):
        code, reply, out = self.agent("session", "start", "--discussion", discussion, "--agent", "claude",
                                      "--project", "demo", "--title", title, "--mode", "ask_first")
        check(f"{discussion}: start", (code, reply), (0, {"discussion": discussion, "state": "idle"}))

    def send(self, discussion, text, message_id):
        return self.agent("session", "send", "--discussion", discussion, "--delivery", "now",
                          stdin=json.dumps({"id": message_id, "text": text}, separators=(",", ":")))

    def stop(self):
        self.rig.stdin.write("stop\n")
        self.rig.stdin.flush()
        self.rig.wait(60)
        shutil.rmtree(self.temp, ignore_errors=True)


def kinds(lines):
    return [l["kind"] for l in lines]


def tools(lines):
    return [(l.get("tool"), json.loads(l.get("input", "{}"))) for l in lines if l["kind"] == "tool_started"]


def ended(lines):
    return any(l["kind"] == "turn_ended" for l in lines[1:]) if lines else False


def waiting(lines):
    return bool(lines) and any(l["kind"] == "state_changed" and l.get("state") == "waiting_for_you" for l in lines)


ws = Workstation()
try:
    # The rig seeds the checkout while it serves; it says when it is done.
    end = time.monotonic() + 60
    while not os.path.exists(os.path.join(ws.agent_dir, "seeded")) and time.monotonic() < end:
        if os.path.exists(os.path.join(ws.agent_dir, "seed-failed")):
            raise SystemExit("the rig couldn't seed the checkout")
        time.sleep(0.02)
    # The seed: main with three commits; demo/feature two ahead, checked out, with a change and an untracked file.
    _, log, _ = ws.sh("cd ~/demo && git rev-parse --abbrev-ref HEAD && git rev-list --count main..HEAD "
                      "&& git rev-list --count main && git status --short && pwd")
    check("the seeded checkout", log.split("\n"), ["demo/feature", "2", "3", " M README.md", "?? notes.txt",
                                                   "/home/dev/demo", ""])
    code, reply, _ = ws.agent("session", "version")
    caps = set((reply or {}).get("versions", {}).get("capabilities", []))
    check("version", (reply or {}).get("versions", {}).get("running"), "2.9.0")
    for c in ("lists_projects", "signs_in", "engine_state", "message_ids", "fork_runs", "browses_databases"):
        if c not in caps:
            failures.append(f"version: no capability {c}")
    check("projects", ws.agent("session", "projects")[1], {"projects": ["~", "demo"]})
    _, listed, _ = ws.agent("session", "discussions")
    seeded = {d["discussion"]: d for d in (listed or {}).get("discussions", [])}
    check("seeded discussions", sorted(seeded), ["d_demo_allow", "d_demo_ask", "d_demo_cards", "d_demo_docs",
                                                 "d_demo_edit", "d_demo_fail", "d_demo_gone", "d_demo_hello",
                                                 "d_demo_history", "d_demo_hostile", "d_demo_old", "d_demo_plan",
                                                 "d_demo_review", "d_demo_rich", "d_demo_turns"])
    # The transcripts the discussion view is read on: their turns, and the review's parent.
    for d, turns in (("d_demo_turns", 31), ("d_demo_history", 2000), ("d_demo_rich", 8), ("d_demo_hostile", 1),
                     ("d_demo_cards", 4)):
        lines = ws.transcript(d)
        check(f"{d}: turns", sum(1 for l in lines if l["kind"] == "message_sent"), turns)
        check(f"{d}: sequences", [l["sequence"] for l in lines][:3], [1, 2, 3])
    check("the review's parent", (seeded.get("d_demo_review") or {}).get("parent", {}).get("relation"), "review")
    check("the fork's parent", (seeded.get("d_demo_cards") or {}).get("parent", {}).get("relation"), "fork")
    cards = ws.transcript("d_demo_cards")
    check("the fork's subagent steps", [l["step"] for l in cards if l["kind"] == "subagent_step"],
          ["text", "tool_started", "tool_finished", "tool_started", "tool_finished"])
    _, carried, _ = ws.agent("session", "approvals", "--discussion", "d_demo_cards")
    check("the fork's carried approval", [(a["id"], a["approved_in"]["discussion"]) for a in
                                           (carried or {}).get("approvals", [])], [("apr_demo_cards", "d_demo_rich")])
    code, reply, _ = ws.send("d_demo_gone", "tidy it", "m_gone")
    check("a message to a gone project", (code, (reply or {}).get("error", {}).get("code")), (1, "project_unavailable"))
    check("the seeded worktree's discussion", (seeded.get("d_demo_docs") or {}).get("worktree"), "review-docs")
    check("a chosen status", (seeded.get("d_demo_plan") or {}).get("chosen_status"), "review")
    check("the archived discussion", (seeded.get("d_demo_old") or {}).get("archived"), True)
    check("seeded states", {d.get("state") for d in seeded.values()}, {"idle", "failed"})

    # A word of the message picks the turn's shape.
    cases = [
        # (word, message, answer decision or None, check of the finished transcript)
        ("hello", "hello there", None, lambda ls: (
            [t for t, _ in tools(ls)] == ["Read", "Bash"]
            and any(l["kind"] == "tool_finished" and " M README.md" in l.get("output", "") and "?? notes.txt"
                    in l.get("output", "") for l in ls)
            and any(l["kind"] == "text" and "\u201chello there\u201d" in l["text"] for l in ls))),
        ("ask", "ask me something", "allow_once", lambda ls: (
            [l["request"]["kind"] for l in ls if l["kind"] == "permission_requested"] == ["question"]
            and [(q["id"], q.get("multi_select"), q.get("is_secret", False))
                 for l in ls if l["kind"] == "permission_requested" for q in l["request"]["questions"]]
            == [("q1", False, False), ("q2", True, False), ("q3", False, True)]
            and "permission_answered" in kinds(ls))),
        ("allow", "allow the tests", "allow_once", lambda ls: (
            [l["request"]["kind"] for l in ls if l["kind"] == "permission_requested"] == ["tool"]
            and ("Bash", {"command": "npm test"}) in tools(ls))),
        ("plan", "plan it", None, lambda ls: "ExitPlanMode" in [t for t, _ in tools(ls)]),
        ("edit", "edit the page", None, lambda ls: "Edit" in [t for t, _ in tools(ls)]),
        ("fail", "fail now", None, lambda ls: any(l["kind"] == "turn_ended" and l.get("reason") == "error"
                                                 for l in ls)),
    ]
    for word, message, decision, fits in cases:
        d = f"d_test_{word}"
        ws.start(d)
        code, reply, _ = ws.send(d, message, f"m_{word}")
        check(f"{word}: send", (code, reply), (0, {"discussion": d, "state": "working", "action": "start_turn"}))
        if decision:
            lines = ws.until(d, waiting, "waiting_for_you")
            request = [l["request"]["id"] for l in lines if l["kind"] == "permission_requested"]
            _, listed, _ = ws.agent("session", "discussions")
            state = [x["state"] for x in listed["discussions"] if x["discussion"] == d]
            check(f"{word}: listed while waiting", state, ["waiting_for_you"])
            code, reply, _ = ws.agent("session", "answer", "--discussion", d, "--request", request[0],
                                      "--decision", decision)
            check(f"{word}: answer", code, 0)
            # The request is resolved: answering it again is refused as unknown.
            _, again, _ = ws.agent("session", "answer", "--discussion", d, "--request", request[0],
                                   "--decision", decision)
            check(f"{word}: a second answer", (again or {}).get("error", {}).get("code"), "unknown_request")
        lines = ws.until(d, lambda ls: ended(ls) and ls[-1]["kind"] == "state_changed", "the turn's end")
        check(f"{word}: sequences", [l["sequence"] for l in lines], list(range(1, len(lines) + 1)))
        if not fits(lines):
            failures.append(f"{word}: the turn's shape: {[(l['kind'], l.get('tool')) for l in lines]}")
        want = "failed" if word == "fail" else "idle"
        check(f"{word}: the last state", lines[-1].get("state"), want)
    _, page, _ = ws.sh("cat ~/demo/src/page.js")
    if "Edited by the demo agent" not in page:
        failures.append(f"edit: the checkout file wasn't edited: {page!r}")

    # Follow before a send: the new lines stream as their times come; after it, from the last sequence nothing is
    # repeated, and a resume point ahead is refused.
    d = "d_test_follow"
    ws.start(d)
    before = len(ws.transcript(d))
    following = ["pgrep", "-f", f"session follow --discussion {d} --after {before}$"]

    def follows():
        return set(subprocess.run(following, capture_output=True, text=True).stdout.split())

    others = follows()  # other runs' on this machine, if any are left
    follower = subprocess.Popen(ws.ssh_argv(f"quarn-workstation-agent session follow --discussion {d} --after "
                                            f"{before}"), stdout=subprocess.PIPE, text=True)
    ws.send(d, "hello follower", "m_follow")
    streamed = []
    for line in follower.stdout:
        streamed.append(json.loads(line))
        if streamed[-1]["kind"] == "state_changed" and streamed[-1].get("state") == "idle" and ended(streamed):
            break
    follower.terminate()
    follower.wait(30)
    # Its reader gone, the follow on the workstation ends too, though it has nothing more to print (a hang guard of
    # a minute).
    end = time.monotonic() + 60
    while follows() - others and time.monotonic() < end:
        time.sleep(0.05)
    check("follow: ends when its reader goes", sorted(follows() - others), [])
    check("follow: streamed kinds start", kinds(streamed)[:3], ["message_sent", "state_changed", "turn_started"])
    check("follow: sequences", [l["sequence"] for l in streamed], list(range(before + 1, before + 1 + len(streamed))))
    lines = ws.transcript(d)
    check("follow and transcript agree", streamed, lines[before:])
    late = subprocess.run(ws.ssh_argv(f"timeout 1 quarn-workstation-agent session follow --discussion {d} --after "
                                      f"{lines[-1]['sequence']}"), capture_output=True, text=True, timeout=60)
    check("follow after the end", late.stdout, "")
    _, ahead, _ = ws.agent("session", "follow", "--discussion", d, "--after", str(lines[-1]["sequence"] + 5))
    check("follow ahead", (ahead or {}).get("error", {}).get("code"), "resume_ahead")

    # Interrupt with a queued message: the queue comes back in `cancelled` and its turn never happens. The first turn
    # waits for an answer, so the second message is still queued whenever the interrupt comes.
    d = "d_test_interrupt"
    ws.start(d)
    ws.send(d, "ask me first", "m_first")
    code, reply, _ = ws.send(d, "and then this", "m_second")
    check("queued send", (code, (reply or {}).get("action")), (0, "queue"))
    _, listed, _ = ws.agent("session", "discussions")
    queue = [x["queue"] for x in listed["discussions"] if x["discussion"] == d]
    check("listed queue", queue, [[{"text": "and then this", "id": "m_second"}]])
    code, reply, _ = ws.agent("session", "interrupt", "--discussion", d)
    check("interrupt", (code, reply), (0, {"discussion": d, "state": "idle", "cancelled": [{"text": "and then this"}]}))
    lines = ws.transcript(d)
    check("after the interrupt", kinds(lines)[-3:], ["queue_cancelled", "turn_ended", "state_changed"])
    if any(l["kind"] == "message_sent" and l["text"] == "and then this" for l in lines):
        failures.append("the queued message was sent after the interrupt")
    check("nothing runs after the interrupt", ws.agent("session", "interrupt", "--discussion", d)[1]["error"]["code"],
          "nothing_running")

    # A test's script still wins over the demo; the line checks stay in front of both.
    with open(os.path.join(ws.agent_dir, "session-projects"), "w") as f:
        json.dump({"stdout": '{"projects":["scripted"]}\n', "stderr": "", "exit": 0}, f)
    check("a script wins", ws.agent("session", "projects")[1], {"projects": ["scripted"]})
    code, _, _ = ws.agent("session", "follow", "--discussion", "d_test_follow", "--after", "x")
    check("a bad follow line", code, 2)
    code, _, _ = ws.agent("pull-request", "view", "--path", "relative", "--number", "1")
    check("a bad pull-request line", code, 2)
    code, review, _ = ws.agent("pull-request", "view", "--path", "/home/dev/demo", "--number", "1")
    check("pull request #1", (code, (review or {}).get("head")), (0, "demo/feature"))
finally:
    ws.stop()

for f in failures:
    print("FAIL", f)
print(f"demo_agent: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
