#!/usr/bin/env bash
# Runs the shell benchmark and the minimal WebKitGTK window in the same desktop session and prints the figures:
# round trip p50/p99, events per second (1 KiB payloads), and first frame and memory (all processes, RSS) of the
# shell as ratios to the minimal window. Usage (from a build tree):
#   tests/fixtures/desktop/gui-session -- bench/shell_bench.sh <build-dir>
set -euo pipefail
build=${1:?build dir}
runs=${RUNS:-3}

# Sum of the RSS (KiB) of a process and all its descendants.
tree_rss() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" 2>/dev/null || true); do
    [ "$p" = "$1" ] || total=$((total + $(tree_rss "$p")))
    [ "$p" = "$1" ] && total=$((total + $(awk '/^Rss:/{print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# measure <output file> <program>: prints "<first frame ms> <rss KiB> <pid>"; the program's lines go to the file.
measure() {
  local out=$1
  shift
  : >"$out"  # exists before the first poll, which would otherwise fail and end the script (set -e)
  LAUNCH_NS=$(date +%s%N) "$@" >"$out" 2>/dev/null &
  local pid=$! frame=""
  for _ in $(seq 300); do
    frame=$(awk '/^FRAME/{print $2; exit}' "$out")
    [ -n "$frame" ] && break
    sleep 0.05
  done
  sleep 2
  echo "$frame $(tree_rss "$pid") $pid"
}

state=$(mktemp -d "${HOME:-/tmp}/shell-bench.XXXXXX")

for i in $(seq "$runs"); do
  read -r mf mr mpid < <(measure "$state/minimal-$i" "$build/bench/minimal_webview")
  kill "$mpid" 2>/dev/null || true
  read -r sf sr spid < <(measure "$state/shell-$i" "$build/bench/shell_bench")
  for _ in $(seq 300); do grep -q '^BENCH' "$state/shell-$i" && break; sleep 0.1; done
  kill "$spid" 2>/dev/null || true
  echo "run $i: minimal frame ${mf} ms, ${mr} KiB | shell frame ${sf} ms, ${sr} KiB |" \
       "frame ratio $(awk "BEGIN{printf \"%.2f\", $sf / $mf}") memory ratio $(awk "BEGIN{printf \"%.2f\", $sr / $mr}") |" \
       "$(grep '^BENCH' "$state/shell-$i" | cut -c7-)"
  # The rows scripts/bench gathers (bench/report.hpp has their form).
  grep '^BENCH' "$state/shell-$i" | cut -c7- | python3 -c '
import json, sys
b, f, m = json.load(sys.stdin), float(sys.argv[1]), float(sys.argv[2])
def row(name, ours, peer, ratio, goal, unit, better="higher"):
    print("ROW " + json.dumps({"name": name, "ours": ours, "peer": peer, "ratio": ratio, "goal": goal,
                               "better": better, "unit": unit}, separators=(",", ":")))
row("events of 1 KiB to the page", b["events_per_s"], 0, b["events_per_s"], 20000, "events/s")
row("command round trip p50", b["rtt_p50_us"] / 1e3, 0, b["rtt_p50_us"] / 1e3, 0.5, "ms", "lower")
row("command round trip p99", b["rtt_p99_us"] / 1e3, 0, b["rtt_p99_us"] / 1e3, 2, "ms", "lower")
row("shell first frame vs minimal window", float(sys.argv[3]), f, float(sys.argv[3]) / f, 0, "ms", "lower")
row("shell memory vs minimal window", float(sys.argv[4]) / 1024, m / 1024, float(sys.argv[4]) / m, 0, "MiB", "lower")
' "$mf" "$mr" "$sf" "$sr" || true
done
rm -rf "$state"
