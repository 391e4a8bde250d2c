#!/usr/bin/env python3
"""The real app's road from signed out to ready, driven through WebKitWebDriver: run inside
tests/fixtures/desktop/gui-session.

  ui_road_webdriver.py <build dir> <screenshot dir>

The stack of scripts/local-stack (private bus, gnome-keyring, the fake service as a new member of two
organizations) with the app signing in through the real browser road: the verification page the app's opener hands
to the stack's browser approves itself. The app goes through the chooser, onboarding (it makes the workstation),
setup (the SSH key) to ready, opens a real panel window and moves it back; a second launch restores the session.
Prints the figures: launch to the signed-out first screen, launch to ready with the restored session and their
ratio (goal: at most 1.5), and the app's CPU over 30 s at rest on the sign-in and the ready screens (goal: under 1%
of a core each), also written to <screenshot dir>/webdriver-road-figures.json; a missed goal is reported, not
failed. With --quick the rests last 5 s."""
import json
import os
import subprocess
import sys
import time

args = [a for a in sys.argv[1:] if a != "--quick"]
BUILD, SHOTS = os.path.abspath(args[0]), os.path.abspath(args[1])
REST_S = 5 if "--quick" in sys.argv else 30
SETTLE_S = 3 if "--quick" in sys.argv else 20
os.makedirs(SHOTS, exist_ok=True)
if os.path.exists(os.path.join(SHOTS, "webdriver-failure.png")):  # this run's only
    os.remove(os.path.join(SHOTS, "webdriver-failure.png"))

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, local_stack  # noqa: E402

failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120
# Benchmark goals missed: reported with the figures, not failures of the road (other work on the machine moves them).
missed = []
figures = {}


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


class Road(local_stack.Stack):
    def start_service(self):
        argv = [os.path.join(self.build, "tests", "quarn-local-service"), "--no-workstation", "--new-member"]
        service = self.start("service", argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=self.log("service"), text=True)
        facts = {}
        for line in service.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "ready":
                break
            facts[key] = value
        if "api" not in facts:
            raise SystemExit(f"the service didn't start (see {self.logs}/service.log)")
        return facts


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(") ", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total


def app_processes(driver):
    """The app and its web processes: every live descendant of the driver."""
    return [p for p in local_stack.children(driver.proc.pid) if local_stack.alive(p)]


def rest_cpu(driver, what):
    """The app's share of one core over REST_S seconds at rest."""
    # At rest means past the start-up work: the web engine collects the start-up garbage and compiles the
    # scripts it ran for up to about 20 s after a screen appears.
    time.sleep(SETTLE_S)
    pids = app_processes(driver)
    hz = os.sysconf("SC_CLK_TCK")
    t0 = time.monotonic()
    parts = {p: cpu_ticks([p]) for p in pids}
    before = sum(parts.values())
    time.sleep(REST_S)
    spent = time.monotonic() - t0
    used = (cpu_ticks(pids) - before) / hz / spent
    figures[f"cpu_at_rest_{what}_percent"] = round(100 * used, 2)
    # Which process used it: the app's core, or one of its web processes.
    by_name = {}
    for p, ticks in parts.items():
        try:
            name = os.path.basename(os.readlink(f"/proc/{p}/exe"))
        except OSError:
            name = str(p)
        by_name[name] = round(by_name.get(name, 0) + 100 * (cpu_ticks([p]) - ticks) / hz / spent, 2)
    figures[f"cpu_at_rest_{what}_by_process"] = by_name
    if used >= 0.01:
        missed.append(f"CPU at rest on the {what} screen: {100 * used:.2f}% of a core (goal under 1%)")


road = Road(BUILD, False, [])
driver = None
try:
    road.start_bus()
    facts = road.start_service()
    road.use_service(facts)
    road.env["QUARN_WEB_CONSOLE"] = "1"
    app = os.path.join(BUILD, "src", "quarnos")
    driver = Driver(road.env, road.log("app"), SHOTS, failures)

    # First launch, signed out: the sign-in screen.
    started = driver.launch(app)
    if driver.find("[data-testid=sign-in]") is None:
        raise SystemExit("the sign-in screen did not appear")
    figures["launch_to_signed_out_s"] = round(time.monotonic() - started, 3)
    driver.shot("webdriver-sign-in.png")
    rest_cpu(driver, "sign-in")

    # Warnings and errors of the page from here on, for a failure's report.
    driver.run("window.__seen = []; for (const k of ['warn', 'error']) { const f = console[k].bind(console);"
               " console[k] = (...a) => { window.__seen.push(k + ': ' + a.map(String).join(' ')); f(...a); }; }"
               " window.addEventListener('error', (e) => window.__seen.push('error: ' + e.message)); return null")
    driver.click("Continue with browser")
    if driver.find("[data-testid=choose-organization]") is None:
        raise SystemExit("the chooser did not appear after the browser sign-in")
    driver.button("Local organization")
    driver.shot("webdriver-chooser.png")
    driver.click("Local organization")

    if driver.find("[data-testid=stage-onboarding]") is None:
        failures.append("no onboarding screen")
    else:
        driver.shot("webdriver-onboarding.png")
    if driver.find("[data-testid=setup-ssh-key]") is None:
        raise SystemExit("the setup's SSH key step did not appear")
    # Whichever of the two the step offers, once it shows one.
    end = time.monotonic() + GUARD_S
    offered = None
    while offered is None and time.monotonic() < end:
        offered = next((l for l in ("Create SSH key", "Add to QuarnOS") if driver.button(l, 0.5) is not None), None)
    if offered is not None:
        driver.click(offered)
    if driver.button("Continue") is None:
        failures.append("the SSH key was not registered")
    driver.shot("webdriver-setup.png")
    driver.click("Continue")
    # The workspace's AI tools (the local profile offers two) are a step of their own, also ended with "Continue".
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end and driver.find("[data-testid=stage-ready]", 0.05) is None:
        if driver.find("[data-testid=setup-ai-agents]", 0.05) is not None:
            driver.click("Continue", 5)

    if driver.find("[data-testid=stage-ready]") is None:
        raise SystemExit("the ready screen did not appear")
    driver.shot("webdriver-ready.png")
    check("the workstation's setup is done", driver.run("return localStorage.getItem('quarn:setup-done')"),
          '["wst_local"]')
    # The core's events to the page while at rest (a page at rest only wakes for what it is told).
    driver.run("window.__events = {}; for (const e of ['connection:state', 'window:focus-changed'])"
               " window.__core.listen(e, () => (window.__events[e] = (window.__events[e] || 0) + 1)); return null")
    rest_cpu(driver, "ready")
    figures["events_at_rest_ready"] = driver.run("return window.__events")

    # A real panel window for one tab of a session panel, and its "Move back".
    main_handle = driver.call("GET", driver.s("/window"))
    opened = driver.call("POST", driver.s("/execute/async"), {"script": """
        const done = arguments[arguments.length - 1];
        const label = 'popout-' + crypto.randomUUID();
        localStorage.setItem('quarn:session-panels', JSON.stringify({ version: 2, state: {
          panels: { 'wst_local:s1': { tabs: [{ id: 't1', kind: 'terminal', detachedTo: label }, { id: 't2', kind: 'files' }],
                                      activeId: 't1', visited: ['t1'] } },
          views: {}, chosenWidthPx: null } }));
        window.__core.invoke('window.create', { label, url: 'index.html?view=panel&chat=c1&tab=t1&session=wst_local%3As1',
            title: 'QuarnOS', width: 1000, height: 720, minWidth: 620, minHeight: 420, center: true, decorations: true,
            visible: false, titleBarStyle: 'overlay', hiddenTitle: true, dragDropEnabled: false,
            trafficLightPosition: { x: 16, y: 20.5 } })
          .then(() => window.__core.invoke('window.get_all_windows'))
          .then((labels) => done({ label, labels }), (e) => done({ error: String(e) }));
    """, "args": []})
    label = opened.get("label") if isinstance(opened, dict) else None
    check("the panel window exists", label in (opened.get("labels") or []) if label else False, True)
    handles = []
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        handles = driver.call("GET", driver.s("/window/handles"))
        if isinstance(handles, list) and len(handles) >= 2:
            break
        time.sleep(0.1)
    others = [h for h in handles if h != main_handle] if isinstance(handles, list) else []
    if not others:
        failures.append(f"the driver sees no second window: {handles}")
    else:
        driver.call("POST", driver.s("/window"), {"handle": others[0]})
        if driver.find("[data-testid=panel-frame]") is None:
            failures.append("the panel window shows no panel")
        else:
            check("the panel window's label", driver.run("return window.__core.label"), label)
            driver.shot("webdriver-popout.png")
            driver.click("Move back")
        driver.call("POST", driver.s("/window"), {"handle": main_handle})
        end = time.monotonic() + GUARD_S
        while time.monotonic() < end:
            handles = driver.call("GET", driver.s("/window/handles"))
            if isinstance(handles, list) and len(handles) == 1:
                break
            time.sleep(0.1)
        check("windows after Move back", handles, [main_handle])
        # The main window stores the moved-back tab once it hears of it, which can follow the popout's closing.
        end = time.monotonic() + GUARD_S
        while True:
            tabs = driver.run("return JSON.parse(localStorage.getItem('quarn:session-panels'))"
                              ".state.panels['wst_local:s1'].tabs.map((t) => t.detachedTo || null)")
            if tabs == [None, None] or time.monotonic() >= end:
                break
            time.sleep(0.1)
        check("tabs after Move back", tabs, [None, None])
    driver.quit()

    # Second launch: the session is restored and the app opens on the ready screen.
    started = driver.launch(app)
    if driver.find("[data-testid=stage-ready]") is None:
        raise SystemExit("the restored session did not reach the ready screen")
    figures["launch_to_ready_restored_s"] = round(time.monotonic() - started, 3)
    ratio = figures["launch_to_ready_restored_s"] / figures["launch_to_signed_out_s"]
    figures["ready_to_signed_out_ratio"] = round(ratio, 3)
    if ratio > 1.5:
        missed.append(f"launch to ready is {ratio:.2f}x the launch to the signed-out screen (goal at most 1.5x)")
except SystemExit as stop:
    failures.append(str(stop))
    if driver and driver.session:
        # Where the app stopped, for the one reading the failure.
        failures.append("screen: " + str(driver.run(
            "return [[...document.querySelectorAll('[data-testid]')].map((e) => e.dataset.testid),"
            " document.body.innerText, window.__seen]")))
        driver.shot("webdriver-failure.png")
        if os.environ.get("QUARN_ROAD_PROBE"):
            for path in os.environ["QUARN_ROAD_PROBE"].split(","):
                failures.append(path + " -> " + json.dumps(driver.call("POST", driver.s("/execute/async"), {"script": """
                    const done = arguments[arguments.length - 1];
                    setTimeout(() => done('no answer in 5 s'), 5000);
                    window.__core.invoke('api', { method: 'GET', path: arguments[0], body: null })
                      .then((a) => done(a), (e) => done({ failed: e }));
                """, "args": [path]})))
finally:
    if driver:
        driver.stop()
    road.stop()

print(json.dumps(figures), file=sys.stderr)
with open(os.path.join(SHOTS, "webdriver-road-figures.json"), "w") as f:
    json.dump(figures, f, indent=2)
for m in missed:
    print("GOAL MISSED", m)
for f in failures:
    print("FAIL", f)
print(f"ui_road_webdriver: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
