#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks an installed tree the way an icon theme lookup sees it: the icon
each desktop entry names exists in hicolor as a scalable SVG and as PNGs
whose pixels match the size their folder promises.
Usage: check-icons.py ROOT   (ROOT/usr/share/...)"""

import configparser
import glob
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

SIZES = (16, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    share = os.path.join(sys.argv[1], "usr", "share")
    entries = glob.glob(os.path.join(share, "applications", "*.desktop"))
    if not entries:
        sys.exit("no desktop entry installed")
    faults = []
    for entry in entries:
        desktop = configparser.ConfigParser(interpolation=None)
        desktop.read(entry, encoding="utf-8")
        icon = desktop["Desktop Entry"].get("Icon", "")
        if not icon or "/" in icon or "." in icon:
            faults.append(f"{entry}: Icon={icon!r} is not a theme name")
            continue
        hicolor = os.path.join(share, "icons", "hicolor")
        for size in SIZES:
            path = os.path.join(hicolor, f"{size}x{size}", "apps", f"{icon}.png")
            found = png_size(path) if os.path.exists(path) else "missing"
            if found != (size, size):
                faults.append(f"{path}: {found}, not a {size}x{size} PNG")
        svg = os.path.join(hicolor, "scalable", "apps", f"{icon}.svg")
        try:
            root = ElementTree.parse(svg).getroot()
            if root.tag != "{http://www.w3.org/2000/svg}svg" or not root.get("viewBox"):
                faults.append(f"{svg}: not an SVG with a viewBox")
        except (OSError, ElementTree.ParseError) as error:
            faults.append(f"{svg}: {error}")
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
