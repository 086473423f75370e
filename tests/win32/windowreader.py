# SPDX-License-Identifier: Apache-2.0
"""Helpers of the Windows window tests: a virtual display with a window
manager, and what read_window.exe reads out of a window, parsed."""

import os
import re
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def wait_for(probe, seconds, failure):
    """The probe's first true result within `seconds`; past them, an
    AssertionError with `failure`, or None when `failure` is None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.2)
    if failure is None:
        return None
    raise AssertionError(failure)


class VirtualDisplay:
    """Xvfb on a free display number, with openbox managing its windows unless
    told otherwise."""

    def __init__(self, window_manager=True):
        self.window_manager = window_manager
        self.wm = None

    def __enter__(self):
        for number in range(90, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
                    not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        else:
            raise RuntimeError("no free X display number")
        self.env = dict(os.environ, DISPLAY=f":{number}")
        # -noreset: a server resets when its last client leaves (the probe
        # below, or a program between two starts), and a client that comes
        # during the reset finds no display. -nolisten local: no socket in
        # the abstract namespace, which a root of another /tmp shares; its
        # clients would find this display under their own display's number.
        self.xvfb = subprocess.Popen(["Xvfb", f":{number}", "-noreset", "-screen", "0",
                                      "800x600x24", "-nolisten", "tcp", "-nolisten", "local"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0,
                 10, "Xvfb did not start")
        if self.window_manager:
            self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        return self

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)

    def __exit__(self, *exc):
        for process in (self.wm, self.xvfb):
            if process is None:
                continue
            process.terminate()
            process.wait()


class Element:
    PATTERN = re.compile(r'element (-?\d+) (\S+) (-?\d+),(-?\d+) (\d+)x(\d+) style=(\w+) '
                         r'exstyle=(\w+) visible=(\d) text="(.*)"$')

    def __init__(self, line):
        m = self.PATTERN.match(line)
        self.id, self.window_class = int(m[1]), m[2]
        self.rect = tuple(int(m[i]) for i in range(3, 7))  # left, top, width, height
        self.style, self.exstyle = int(m[7], 16), int(m[8], 16)
        self.visible = m[9] == "1"
        self.text = m[10].replace("\\r", "\r").replace("\\n", "\n").replace("\\\\", "\\")

    def contains(self, other):
        l, t, w, h = self.rect
        ol, ot, ow, oh = other.rect
        return l <= ol and t <= ot and ol + ow <= l + w and ot + oh <= t + h


class Window:
    def __init__(self, lines):
        self.lines = lines
        fields = {}
        self.rows, elements = [], []
        for line in lines:
            if line.startswith("element "):
                elements.append(Element(line))
            elif line.startswith("row: "):
                self.rows.append(line[5:])
            elif ": " in line:
                key, value = line.split(": ", 1)
                fields[key] = value
        self.elements = sorted(elements, key=lambda e: e.id)  # in creation order
        x, y, w, h = map(int, re.match(r"(-?\d+),(-?\d+) (\d+)x(\d+)", fields["window"]).groups())
        self.frame = (x, y, w, h)
        self.client = tuple(map(int, fields["client"].split("x")))
        self.style = int(fields["style"], 16)
        self.icon = fields["icon"] == "yes"
        self.focus = int(fields["focus"])
        self.active = fields["active"] == "1"
        state = dict(re.findall(r"(\w+)[:=] ?(\d)", fields["visible"]))
        self.visible = fields["visible"].startswith("1")
        self.iconic, self.zoomed = state.get("iconic") == "1", state.get("zoomed") == "1"
        owner = re.match(r'\S+ "(.*)" visible=(\d) iconic=(\d)', fields.get("owner", ""))
        self.owner_caption = owner[1] if owner else None
        self.owner_iconic = bool(owner) and owner[3] == "1"


class WindowReader:
    """Runs read_window.exe in the program's prefix. The prefix's Wine server
    belongs to one display, so it is ended before and after."""

    def __init__(self, bin_dir, prefix, env):
        self.wine_run = os.path.join(ROOT, "scripts", "wine-run.sh")
        self.helper = os.path.join(bin_dir, "read_window.exe")
        self.prefix, self.env = prefix, env
        self.end_wine()

    def end_wine(self):
        """Ends the prefix's Wine server and waits until it is gone: its
        desktop belongs to one display, and a program started while it
        lingers would draw on a display that no longer exists."""
        if os.path.exists(os.path.join(self.prefix, "system.reg")):
            env = dict(self.env, WINEPREFIX=self.prefix)
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, timeout=60)

    def run(self, *arguments):
        return subprocess.run([self.wine_run, self.prefix, self.helper, *arguments],
                              env=self.env, capture_output=True, text=True, timeout=60)

    def read(self, caption):
        try:
            done = self.run(caption)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode != 0:
            return None
        return Window(done.stdout.splitlines())
