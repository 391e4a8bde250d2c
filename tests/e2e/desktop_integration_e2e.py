#!/usr/bin/env python3
"""End-to-end test of the desktop integration: run inside tests/fixtures/desktop/gui-session --notifications.

The app (built with a test page in place of the interface) shows a pull-request notification, which dunst keeps in
its history; dunst's default action on it gives the page the event and the record once. A refused quarn:// link and
then a workspace link are opened with `gio open` through the .desktop handler the app registered in the session's
own XDG folders: a second launch hands them over, and the page takes the accepted link once. The page then sets the
quit gate: a window-manager close of "main" keeps it open and asks the page once; a second close quits with 0.

With --no-daemon (in a session without a notification server) the notification fails with "Couldn't show the
notification: " and the server's text, and the menu's Quit ends the app.

Usage: desktop_integration_e2e.py APP [--no-daemon]"""
import ctypes
import json
import os
import queue
import subprocess
import sys
import threading
import time

APP = sys.argv[1]
NO_DAEMON = sys.argv[2:] == ["--no-daemon"]
failures = []
# Waits end on what they wait for; this limit only stops a hang (a loaded machine takes long to start a web view).
GUARD_S = 120


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


env = dict(os.environ, QUARN_WEB_CONSOLE="1", QUARN_API_URL="https://api.test.example/")
app = subprocess.Popen([APP], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
lines = queue.Queue()
seen = []  # every tagged line, in order


def pump():
    for line in app.stdout:
        sys.stderr.write(line)
        lines.put(line)


threading.Thread(target=pump, daemon=True).start()


def wait_for(tag, timeout=GUARD_S):
    """The payload of the next console line with this tag; other tagged lines met on the way are kept in `seen`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        for t in ("EVENT", "TAKE_LINK", "TAKE_PR", "GATE", "NOTIFIED"):
            at = line.find(t + " ")
            if at >= 0:
                value = json.loads(line[at + len(t) + 1:])
                seen.append((t, value))
                if t == tag:
                    return value
    raise SystemExit(f"no {tag} line within {timeout} s")


def drain():
    """Reads what the app wrote before it ended into `seen`."""
    try:
        wait_for("END", timeout=2)
    except SystemExit:
        pass


def events(name):
    return [v for t, v in seen if t == "EVENT" and v["event"] == name]


def viewable(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    return "IsViewable" in out


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """What a window manager's close button does: WM_DELETE_WINDOW in a WM_PROTOCOLS client message."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    e = XEvent()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = int(window)
    e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, int(window), 0, 0, ctypes.byref(e))
    x.XFlush(d)
    x.XCloseDisplay(d)


def main_window():
    end = time.monotonic() + GUARD_S
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--name", "^QuarnOS$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return ""


try:
    if NO_DAEMON:
        failed = wait_for("NOTIFIED")
        check("no notification server", str(failed.get("err", "")).startswith("Couldn't show the notification: ")
              and len(failed["err"]) > len("Couldn't show the notification: "), True)
        subprocess.run(["gdbus", "call", "--session", "--dest", "dev.quarnos.desktop", "--object-path",
                        "/dev/quarnos/desktop", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"],
                       capture_output=True, timeout=GUARD_S)
        check("exit code", app.wait(timeout=GUARD_S), 0)
        raise SystemExit(0)
    check("notification shown", wait_for("NOTIFIED"), {"ok": None})
    displayed = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True).stdout.strip()
    check("dunst displays it", displayed, "1")

    # dunst's default action on it: the click reaches the page once.
    subprocess.run(["dunstctl", "action", "0"], check=True, timeout=GUARD_S)
    check("the record once", wait_for("TAKE_PR"),
          [{"ok": {"workspace_id": "wsp_01", "repository": "acme/app", "number": 42}}, {"ok": None}])
    check("one click event", len(events("pull-request-notification-opened")), 1)
    # Closed notifications reach dunst's history: what it showed.
    subprocess.run(["dunstctl", "close-all"], capture_output=True, timeout=GUARD_S)
    history = json.loads(subprocess.run(["dunstctl", "history"], capture_output=True, text=True).stdout)
    shown = [(n["summary"]["data"], n["body"]["data"]) for n in history["data"][0]]
    check("dunst showed the notification", shown, [("Review requested", "Fix the build")])

    # quarn:// links through the desktop's handler: the .desktop file the app registered, a second launch each.
    for link in ("quarn://workstation/-refused", "quarn://workstation/my-ws?sign_in=codex"):
        opened = subprocess.run(["gio", "open", link], env=env, capture_output=True, text=True, timeout=GUARD_S)
        check(f"gio open {link}", (opened.returncode, opened.stderr), (0, ""))
    check("the link taken once", wait_for("TAKE_LINK"),
          [{"ok": {"kind": "workspace", "slug": "my-ws", "sign_in": "codex"}}, {"ok": None}])
    check("one deep-link event for the accepted link", len(events("deep-link")), 1)

    # With the gate set, the window manager's close keeps "main" and asks the page once; a second close quits.
    check("gate set", wait_for("GATE"), {"ok": None})
    main = main_window()
    check("main window found", bool(main), True)
    close_window(main)
    check("quit requested", wait_for("EVENT"), {"event": "quit:requested", "payload": None})
    check("main kept", viewable(main), True)
    check("still running", app.poll(), None)
    close_window(main)
    check("exit code after the second close", app.wait(timeout=GUARD_S), 0)
    drain()
    check("quit requested once", len(events("quit:requested")), 1)
except SystemExit as stop:
    if stop.code:
        failures.append(str(stop.code))
finally:
    if app.poll() is None:
        app.kill()
        app.wait()

for f in failures:
    print("FAIL", f)
print("desktop integration end-to-end:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
