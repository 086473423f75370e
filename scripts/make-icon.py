#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a Windows icon (.ico) with one 16-colour image from a text pixel
map: "colour CHAR RRGGBB" lines give the palette (at most 16, in order), the
other lines one row of pixels each, one character a pixel, "." transparent.
Usage: make-icon.py MAP.txt OUT.ico"""

import struct
import sys

from icon_map import read_icon_map


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def icon(palette, rows):
    width, height = len(rows[0]), len(rows)
    index = {char: i for i, char in enumerate(palette)}
    colours = b"".join(struct.pack("<BBBB", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16, 0)
                       for rgb in palette.values())
    colours += b"\0" * (64 - len(colours))
    pixels, mask = b"", b""
    for row in reversed(rows):  # a bitmap stores its bottom row first
        nibbles = [index.get(char, 0) for char in row] + [0] * (width % 2)
        pixels += padded(bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, width, 2)))
        bits = "".join("1" if char == "." else "0" for char in row)
        bits += "0" * (-len(bits) % 8)
        mask += padded(bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
    # The header's height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 4, 0,
                         len(pixels) + len(mask), 0, 0, 16, 0)
    image = header + colours + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = icon(*read_icon_map(sys.argv[1]))
    with open(sys.argv[2], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
