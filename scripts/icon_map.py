# SPDX-License-Identifier: Apache-2.0
"""Reads Quorvel's icon pixel map, the one source of every icon: "colour CHAR
RRGGBB" lines give the palette (at most 16, in order), the other lines one
row of pixels each, one character a pixel, "." transparent; "#" starts a
comment."""

import sys


def read_icon_map(path):
    """Returns the palette as a dict CHAR -> 0xRRGGBB in palette order, and the
    rows; exits with a message when the map is not well formed."""
    palette, rows = {}, []
    for line in open(path, encoding="ascii").read().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        if line.startswith("colour "):
            _, char, rgb = line.split()
            palette[char] = int(rgb, 16)
        else:
            rows.append(line)
    if len(palette) > 16:
        sys.exit(f"{path}: more than 16 colours")
    if not rows or any(len(row) != len(rows[0]) for row in rows):
        sys.exit(f"{path}: rows missing or of different lengths")
    for row in rows:
        for char in row:
            if char != "." and char not in palette:
                sys.exit(f"{path}: pixel {char!r} has no colour")
    return palette, rows
