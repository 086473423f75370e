#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a Windows program under Wine in its own virtual display with a window
manager, for tests that make real windows. Wine's server for the prefix is
ended before and after, since it belongs to one display.
Usage: with_display.py WINE_PREFIX PROGRAM.exe [ARGUMENTS...]"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from windowreader import VirtualDisplay, WindowReader  # noqa: E402


def main():
    prefix, program, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    with VirtualDisplay() as display:
        reader = WindowReader(os.path.dirname(program), prefix, display.env)
        try:
            return subprocess.run([reader.wine_run, prefix, program, *arguments],
                                  env=display.env).returncode
        finally:
            reader.end_wine()


if __name__ == "__main__":
    sys.exit(main())
