#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Draws the scalable icon with librsvg at the pixel map's own size and
fails unless every pixel has the map's colour, or is clear where the map
has ".".
Usage: svg-matches-map.py MAP.txt ICON.svg"""

import io
import os
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
from icon_map import read_icon_map  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    palette, rows = read_icon_map(sys.argv[1])
    width, height = len(rows[0]), len(rows)
    drawn = subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), sys.argv[2]],
                           check=True, capture_output=True).stdout
    image = Image.open(io.BytesIO(drawn)).convert("RGBA")
    faults = []
    for y, row in enumerate(rows):
        for x, char in enumerate(row):
            if char == ".":
                expected = 0
            else:
                rgb = palette[char]
                expected = (rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255)
            got = image.getpixel((x, y))
            if (got[3] if expected == 0 else got) != expected:
                faults.append(f"pixel ({x}, {y}) '{char}': drawn {got}")
    print("\n".join(faults[:20]) or f"all {width}x{height} pixels match")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
