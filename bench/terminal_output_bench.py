#!/usr/bin/env python3
"""Terminal output in the real app on the local stack: 64 MiB of random base64 printed by the rig's shell in a
terminal tab (bytes on screen per second, from the command's Enter to its last line on screen),
as a ratio to writing the same amount of base64 straight to xterm's `write` in the same page (a second emulator of
the same version, size and renderer, fed 64 KiB chunks with at most 1 MiB pending, timed to the last write's
callback). Goal: at least 0.7x.
Both sides use the DOM renderer. Run as root inside a display, for example:
tests/fixtures/desktop/gui-session -- bench/terminal_output_bench.py build

  terminal_output_bench.py <build dir> [samples] [MiB]

Prints the figures (medians), also written as JSON to <build dir>/terminal-output-bench.json."""
import json
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from webdriver import GUARD_S, DemoStack, Driver, open_demo_terminal, sign_in_to_shell, wait_until  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 3
BYTES = int(sys.argv[3] if len(sys.argv) > 3 else 64) * 1024 * 1024
XTERM = os.path.join(ROOT, "ui", "node_modules", "@xterm", "xterm")
ENTER = "\ue007"


def keys(driver, text, enter=True):
    actions = [a for c in text for a in ({"type": "keyDown", "value": c}, {"type": "keyUp", "value": c})]
    if enter:
        actions += [{"type": "keyDown", "value": ENTER}, {"type": "keyUp", "value": ENTER}]
    driver.call("POST", driver.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})


def say(text):
    print(f"terminal_output_bench: {text}", file=sys.stderr, flush=True)


def ours(driver, pane, n):
    """MiB/s of one run in the pane: from the command's Enter to its last line on screen (a flooded tmux client may
    lose the command's marks, never its final screen)."""
    driver.call("POST", driver.s(f"/element/{pane}/click"), {})
    # The last line names the sample, so that an earlier sample's last line doesn't count.
    keys(driver, f"base64 -w 76 /dev/urandom | head -c {BYTES}; echo; echo bench-$((1 + {n}))-end", enter=False)
    driver.run("""
        const rows = document.querySelector('[data-testid=terminal-pane] .xterm-rows');
        const last = arguments[0];
        const bench = (window.__bench = { start: performance.now() });
        const observer = new MutationObserver(() => {
          if (!rows.innerText.includes(last)) return;
          bench.end = performance.now();
          observer.disconnect();
        });
        observer.observe(rows, { subtree: true, childList: true, characterData: true });
        return null""", f"bench-{n + 1}-end")
    keys(driver, "")
    done = wait_until(lambda: driver.run("return window.__bench.end ? window.__bench.end - window.__bench.start : null"),
                      GUARD_S * 5, 0.2)
    return BYTES / (1024 * 1024) / (done / 1000) if done else None


def peer(driver):
    """MiB/s of the same amount written straight to a second xterm of the pane's size in the same page."""
    return driver.call("POST", driver.s("/execute/async"), {"script": """
        const [bytes, done] = [arguments[0], arguments[arguments.length - 1]];
        const pane = document.querySelector('[data-testid=terminal-pane] .xterm');
        const host = document.createElement('div');
        host.style.cssText = `position:fixed;left:0;top:0;width:${pane.clientWidth}px;height:${pane.clientHeight}px;z-index:-1`;
        document.body.appendChild(host);
        const term = new window.Terminal({ scrollback: 5000, lineHeight: 1.25, fontSize: 13 });
        term.open(host);
        // 76 base64 characters and CR LF a line, like the pane's pty delivers them.
        const chunk = 65536, random = new Uint8Array(57 * 256);
        const lines = [];
        let made = 0;
        while (made < bytes) {
          crypto.getRandomValues(random);
          let text = btoa(String.fromCharCode(...random)).replace(/.{76}/g, '$&\\r\\n');
          lines.push(new TextEncoder().encode(text));
          made += text.length;
        }
        const all = new Uint8Array(bytes);
        let at = 0;
        for (const l of lines) { const take = Math.min(l.length, bytes - at); all.set(l.subarray(0, take), at); at += take; if (at >= bytes) break; }
        // The same flow control as the app's: at most 1 MiB handed over and not yet written.
        const start = performance.now();
        let next = 0, pending = 0;
        const pump = () => {
          while (next < bytes && pending < 1048576) {
            const part = all.subarray(next, next + chunk);
            next += part.length;
            pending += part.length;
            term.write(part, () => {
              pending -= part.length;
              if (next < bytes) pump();
              else if (pending === 0) {
                const ms = performance.now() - start;
                term.dispose(); host.remove();
                done(bytes / (1024 * 1024) / (ms / 1000));
              }
            });
          }
        };
        pump();
    """, "args": [BYTES]}, timeout=GUARD_S * 5)


stack = DemoStack(BUILD, True, [])
driver = None
result = {}
try:
    stack.start_bus()
    facts = stack.start_service()
    stack.use_service(facts)
    driver = Driver(stack.env, stack.log("app"), os.path.join(BUILD, "screenshots"), [])
    driver.launch(os.path.join(BUILD, "src", "quarnos"))
    if not sign_in_to_shell(driver):
        raise SystemExit("the shell did not appear after signing in")
    driver.run("localStorage.setItem('quarn:renderer', 'dom'); return null")
    pane = open_demo_terminal(driver, stack.env)
    if pane is None:
        raise SystemExit("no terminal tab beside the demo's discussion")
    driver.call("POST", driver.s(f"/element/{pane}/click"), {})
    # Keys count once the terminal is open and its shell prompts.
    if not wait_until(lambda: driver.run("const p = document.querySelector('[data-testid=terminal-pane]');"
                                         " return p.dataset.state === 'open' && p.innerText.includes('$')"), GUARD_S):
        raise SystemExit("the terminal did not open")
    keys(driver, "true")
    say("the terminal is open")
    if not wait_until(lambda: "Ready" in (driver.run(
            "return document.querySelector('[data-testid=terminal-footer]')?.innerText") or ""), GUARD_S):
        raise SystemExit("the terminal's prompt marks did not arrive")
    # The emulator of the same version, loaded into the page beside the app's.
    with open(os.path.join(XTERM, "lib", "xterm.js"), encoding="utf-8") as f:
        driver.run("const module = undefined, exports = undefined, define = undefined;" + f.read() +
                   "; return null")
    if not driver.run("return typeof window.Terminal === 'function'"):
        raise SystemExit("the second emulator did not load")
    say("the prompt's marks arrived and the second emulator loaded")
    samples = []
    for i in range(SAMPLES):
        ours_mib = ours(driver, pane, i + 1)
        say(f"sample {i + 1}: {ours_mib} MiB/s on screen")
        peer_mib = peer(driver)
        say(f"sample {i + 1}: {peer_mib} MiB/s straight to xterm")
        if ours_mib is None or not isinstance(peer_mib, (int, float)):
            raise SystemExit(f"a sample did not finish: ours {ours_mib}, peer {peer_mib}")
        samples.append((ours_mib, peer_mib))
    o = statistics.median(s[0] for s in samples)
    p = statistics.median(s[1] for s in samples)
    result = {"ours_mib_s": o, "xterm_write_mib_s": p, "ratio": o / p, "samples": samples}
    print(f"terminal output: {o:.1f} MiB/s on screen, xterm's write {p:.1f} MiB/s, ratio {o / p:.2f} (goal >= 0.7)")
    row = {"name": "terminal_output", "ours": o, "peer": p, "ratio": o / p, "goal": 0.7, "better": "higher",
           "unit": "MiB/s"}
    print("ROW " + json.dumps(row, separators=(",", ":")), flush=True)
finally:
    if driver:
        driver.stop()
    stack.stop()
if result:
    with open(os.path.join(BUILD, "terminal-output-bench.json"), "w") as f:
        json.dump(result, f, indent=2)
sys.exit(0 if result else 1)
