#!/usr/bin/env python3
"""Start-up of the local stack: how long scripts/local-stack takes from its start to a connected workstation, as the
median of 5 starts, and that median as a ratio to the same stack with the demo and dunst off, measured in the same
run with the two kinds of start taken in turn (goals: under 5 s, at most 1.2x). Run as root inside a display, for
example: tests/fixtures/desktop/gui-session -- bench/local_stack_bench.py build

  local_stack_bench.py <build dir> [starts]

Prints one line per start and then the figures, also written as JSON to <build dir>/local-stack-bench.json."""
import importlib.machinery
import importlib.util
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1])
STARTS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
STACK = os.path.join(ROOT, "scripts", "local-stack")
loader = importlib.machinery.SourceFileLoader("local_stack", STACK)
local_stack = importlib.util.module_from_spec(importlib.util.spec_from_loader("local_stack", loader))
loader.exec_module(local_stack)
KINDS = {"demo": [], "plain": ["--no-demo", "--no-dunst"]}


def one_start(flags):
    """Seconds from starting the stack to its "connected" line, or None; the stack is stopped after."""
    started = time.monotonic()
    stack = subprocess.Popen([STACK, "--build", BUILD, *flags], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, start_new_session=True)
    took, seen = None, []
    for line in stack.stdout:
        seen.append(line.rstrip())
        if re.search(r"workstation \S+ connected \(agent", line):
            took = time.monotonic() - started
        if "running; quit the app" in line or "didn't" in line:
            break
    local_stack.end_group(stack, 60)
    if took is None:
        print("\n".join(seen), file=sys.stderr)
    return took


if os.geteuid() != 0:
    raise SystemExit("local_stack_bench: the workstation needs root")
times = {k: [] for k in KINDS}
for i in range(STARTS):
    for kind, flags in KINDS.items():
        took = one_start(flags)
        if took is None:
            raise SystemExit(f"local_stack_bench: a {kind} start didn't connect")
        times[kind].append(took)
        print(f"start {i + 1} {kind}: {took:.2f} s", flush=True)
figures = {f"median_{k}_s": round(statistics.median(v), 3) for k, v in times.items()}
figures["ratio"] = round(figures["median_demo_s"] / figures["median_plain_s"], 3)
figures["starts"] = {k: [round(t, 3) for t in v] for k, v in times.items()}
print(f"local stack to a connected workstation: median {figures['median_demo_s']:.2f} s with the demo and dunst "
      f"(goal under 5 s), {figures['median_plain_s']:.2f} s without; ratio {figures['ratio']:.2f}x (goal at most 1.2x)")
for name, ours, peer, ratio, goal in (
        ("local stack start", figures["median_demo_s"], 0, figures["median_demo_s"], 5),
        ("local stack start vs no demo", figures["median_demo_s"], figures["median_plain_s"], figures["ratio"], 1.2)):
    row = {"name": name, "ours": ours, "peer": peer, "ratio": ratio, "goal": goal, "better": "lower", "unit": "s"}
    print("ROW " + json.dumps(row, separators=(",", ":")), flush=True)
with open(os.path.join(BUILD, "local-stack-bench.json"), "w") as f:
    json.dump(figures, f, indent=2)
