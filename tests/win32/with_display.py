#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a Windows program under Wine in its own virtual display with a window
manager, for tests that make real windows. Wine's server for the prefix is
ended before and after, since it belongs to one display.
With --no-window-manager the display has none, so that Wine runs the window
system's own loops (moving a window) instead of handing them to one.
Usage: with_display.py [--no-window-manager] WINE_PREFIX PROGRAM.exe [ARGUMENTS...]"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from windowreader import VirtualDisplay, WindowReader  # noqa: E402


def main():
    arguments = sys.argv[1:]
    window_manager = arguments[0] != "--no-window-manager"
    if not window_manager:
        arguments.pop(0)
    prefix, program, arguments = arguments[0], arguments[1], arguments[2:]
    with VirtualDisplay(window_manager) as display:
        reader = WindowReader(os.path.dirname(program), prefix, display.env)
        try:
            return subprocess.run([reader.wine_run, prefix, program, *arguments],
                                  env=display.env).returncode
        finally:
            reader.end_wine()


if __name__ == "__main__":
    sys.exit(main())
