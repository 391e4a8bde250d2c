#!/usr/bin/env python3
"""The service signal stream in the real app on the local stack: the time from a frame leaving the fake service to
"pull-request-updates" in the page, as a ratio to a `signals_connected` round trip from the same page in the same
run (goal: at most 2x). Medians of the samples, taken in turn. Run inside a display, for example:
tests/fixtures/desktop/gui-session -- bench/signal_bench.py build

  signal_bench.py <build dir> [samples]

Prints the figures, also written as JSON to <build dir>/signal-bench.json."""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from webdriver import GUARD_S, Driver, ServiceStack, page_call, sign_in_to_ready  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
failures = []

stack = ServiceStack(BUILD, False, [])
driver = None
try:
    stack.start_bus()
    facts = stack.start_service()
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), BUILD, failures)
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if driver.find("[data-testid=sign-in]", GUARD_S) is None or not sign_in_to_ready(driver):
        raise SystemExit("the app did not reach the ready screen")
    end = time.monotonic() + GUARD_S
    while page_call(driver, "signals_connected") != {"ok": True}:
        if time.monotonic() > end:
            raise SystemExit("the signal stream did not connect")
        time.sleep(0.05)
    driver.run("""
        window.__arrivals = [];
        window.__core.listen('pull-request-updates', () => window.__arrivals.push(performance.timeOrigin + performance.now()));
        return null""")
    latencies, trips = [], []
    for i in range(SAMPLES):
        trip = driver.call("POST", driver.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            const t0 = performance.now();
            window.__core.invoke('signals_connected').then(() => done(performance.now() - t0));
        """, "args": []})
        trips.append(trip)
        streams, sent_at = stack.signal()
        if streams != 1:
            raise SystemExit(f"the signal reached {streams} streams")
        end = time.monotonic() + GUARD_S
        while True:
            arrivals = driver.run("return window.__arrivals")
            if len(arrivals) > i:
                latencies.append(arrivals[i] - sent_at)
                break
            if time.monotonic() > end:
                raise SystemExit("a signal gave no pull-request-updates")
            time.sleep(0.01)
    figures = {"samples": SAMPLES, "signal_to_page_ms": statistics.median(latencies),
               "signals_connected_round_trip_ms": statistics.median(trips)}
    figures["ratio"] = figures["signal_to_page_ms"] / figures["signals_connected_round_trip_ms"]
    print(json.dumps(figures))
    row = {"name": "service signal to the page vs a round trip", "ours": figures["signal_to_page_ms"],
           "peer": figures["signals_connected_round_trip_ms"], "ratio": figures["ratio"], "goal": 2,
           "better": "lower", "unit": "ms"}
    print("ROW " + json.dumps(row, separators=(",", ":")), flush=True)
    with open(os.path.join(BUILD, "signal-bench.json"), "w") as f:
        json.dump(figures, f)
except SystemExit as stop:
    failures.append(str(stop))
finally:
    if driver:
        driver.stop()
    stack.stop()

for f in failures:
    print(f"FAIL: {f}", file=sys.stderr)
sys.exit(1 if failures else 0)
