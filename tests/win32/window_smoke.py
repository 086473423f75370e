#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The real Quorvel.exe under Wine, in a virtual display with a window
manager, against the bundled service: the window opens at its place with
Check focused, Enter runs a check, the status line and the rows read back
right, a screenshot is saved, and closing the window ends the program with
exit code 0. Everything is read through read_window.exe, by window messages.

Usage: window_smoke.py BIN_DIR WINE_PREFIX SERVICE_BINARY SERVICE_ADDRESS SCREENSHOT.png
Exits with 77 (skipped) when the program was built for a service off loopback."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from windowreader import VirtualDisplay, WindowReader, wait_for  # noqa: E402

CAPTION = "Check UDP-Port 8014 forwarding"
HINT = "Checks if UDP Port 8014 data from \r\nthe internet is forwarded to this PC"
# Window styles: a sizeable frame with a system menu, no minimise or maximise box.
WS_THICKFRAME, WS_SYSMENU, WS_CAPTION = 0x00040000, 0x00080000, 0x00C00000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
MWM_FUNC_RESIZE, MWM_FUNC_MOVE, MWM_FUNC_CLOSE = 0x02, 0x04, 0x20
SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE = 3, 7


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def x_window(display):
    """The X window with the program's caption, or None."""
    found = subprocess.run(["xdotool", "search", "--name", CAPTION], env=display.env,
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def focused_window(display):
    return subprocess.run(["xdotool", "getwindowfocus"], env=display.env, capture_output=True,
                          text=True).stdout.strip()


def check_show_commands(reader, bin_dir):
    """Started maximised, the window opens maximised; started minimised
    without activation, the application opens minimised and the window shows
    once it is restored. Each time closing ends the program with 0."""
    program = "Z:" + os.path.join(bin_dir, "Quorvel.exe").replace("/", "\\")
    for show_command, name in ((SW_SHOWMAXIMIZED, "maximised"), (SW_SHOWMINNOACTIVE, "minimised")):
        run = subprocess.Popen([reader.wine_run, reader.prefix, reader.helper, "--run",
                                str(show_command), program], env=reader.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = wait_for(lambda: reader.read(CAPTION), 60, f"no window started {name}")
            print(f"started {name}: " + " ".join(l for l in window.lines
                                                  if l.startswith(("visible", "owner"))))
            if show_command == SW_SHOWMAXIMIZED:
                check(window.zoomed and window.visible, f"not maximised: {window.lines[:8]}")
            else:
                check(window.owner_iconic and not window.visible and not window.active,
                      f"not minimised: {window.lines[:10]}")
                reader.run(CAPTION, "--restore-application")
                window = wait_for(lambda: (w := reader.read(CAPTION)) and w.visible and w, 30,
                                  "the window did not show after the restore")
                check(not window.iconic and not window.zoomed, "restored, but not normal")
            reader.run(CAPTION, "--close")
            code = run.wait(timeout=30)
            check(code == 0, f"exit code {code} after starting {name}")
        finally:
            if run.poll() is None:
                run.kill()


def main():
    bin_dir, prefix, service_binary, service_address, screenshot = sys.argv[1:6]
    host, _, port = service_address.rpartition(":")
    if host != "127.0.0.1":
        print(f"Quorvel.exe asks {service_address}, not a loopback service: skipped")
        return 77
    service = subprocess.Popen(
        [service_binary, "--listen", service_address, "--rate", "100000", "--burst", "1000",
         "--allow-network", "127.0.0.0/8"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        check("listening" in service.stderr.readline(), "the service did not start")
        with VirtualDisplay() as display:
            reader = WindowReader(bin_dir, prefix, display.env)
            program = subprocess.Popen(
                [reader.wine_run, prefix, os.path.join(bin_dir, "Quorvel.exe")],
                env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # Looked for through X first: a second Wine program started
                # while the first one's Wine still starts up stalls at times
                # (a minute, till read_window.exe's limit).
                wait_for(lambda: x_window(display), 90, "the window did not open")
                window = wait_for(lambda: reader.read(CAPTION), 60, "the window cannot be read")
                print("\n".join(window.lines))
                check(window.frame == (363, 120, 306, 274), f"window at {window.frame}")
                style = window.style
                check(style & WS_THICKFRAME and style & WS_SYSMENU and
                      style & WS_CAPTION == WS_CAPTION, f"style {style:08x}")
                check(not style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), f"style {style:08x}")
                # What Wine told the window manager: an icon, and only moving,
                # resizing and closing (no minimising or maximising).
                xid = x_window(display)
                hints = subprocess.run(["xprop", "-id", xid, "_NET_WM_ICON", "_MOTIF_WM_HINTS"],
                                       env=display.env, capture_output=True, text=True).stdout
                check("Icon (" in hints, "no window icon")
                functions = int(re.search(r"_MOTIF_WM_HINTS\S* = 0x\w+, (0x\w+)", hints)[1], 16)
                check(functions == MWM_FUNC_RESIZE | MWM_FUNC_MOVE | MWM_FUNC_CLOSE,
                      f"window manager functions {functions:#x}")
                check(window.owner_caption == "Quorvel", f"taskbar title {window.owner_caption}")
                status, hint, credit, button, listbox = window.elements[:5]
                check(window.focus == button.id, f"focus on {window.focus}")
                check(status.text == "", f"status line {status.text!r} at start")
                check(hint.text == HINT, f"hint {hint.text!r}")
                check(hint.contains(status), "the hint does not cover the status line")

                # A key goes to the window with the X input focus, which the
                # window manager may hand over a moment after Wine calls the
                # window active; a key sent before that is lost.
                if not wait_for(lambda: focused_window(display) == xid, 10, None):
                    subprocess.run(["xdotool", "windowactivate", xid], env=display.env)
                    wait_for(lambda: focused_window(display) == xid, 20,
                             "the window never got the keyboard focus")
                subprocess.run(["xdotool", "key", "Return"], env=display.env, check=True)
                window = wait_for(lambda: (w := reader.read(CAPTION)) and
                                  w.elements[0].text and w, 60, "no outcome in the window")
                time.sleep(0.3)
                window = reader.read(CAPTION)
                print("\n".join(window.lines))
                status, hint = window.elements[0], window.elements[1]
                check(status.text == "All is configured properly", f"status {status.text!r}")
                check(hint.text == "", f"hint {hint.text!r} after a check")
                rows = window.rows
                check(len(rows) == 2, f"rows {rows}")
                check(rows[0] == "UDP datagram sent to 127.0.0.1:8014", f"reply row {rows[0]!r}")
                check(re.fullmatch(r"\(127\.0\.0\.1:\d+\)  UDP message received", rows[1]),
                      f"datagram row {rows[1]!r}")
                display.screenshot(screenshot)
                print(f"screenshot: {screenshot}")

                subprocess.run(["xdotool", "key", "alt+F4"], env=display.env, check=True)
                code = program.wait(timeout=30)
                check(code == 0, f"exit code {code}")
                check_show_commands(reader, bin_dir)
            finally:
                if program.poll() is None:
                    program.kill()
                reader.end_wine()
    finally:
        service.terminate()
        service.wait()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
