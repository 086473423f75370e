#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Renders Quorvel's icon for Linux from the text pixel map that the Windows
icon is made from ("colour CHAR RRGGBB" lines give the palette, the other
lines one row each, one character a pixel, "." transparent):

  OUT/hicolor/NxN/apps/quorvel.png   for N in 16 24 32 48 64 128 256
  OUT/hicolor/scalable/apps/quorvel.svg
  OUT/quorvel.xpm                    the window's own icon, compiled in

or, with --ico, the Windows installer's icon: one .ico holding every size of
the list above, each drawn from the map as for Linux (the window keeps its
own single image).

Usage: render-icons.py MAP.txt OUT
       render-icons.py --ico MAP.txt OUT.ico"""

import math
import os
import sys

from icon_map import read_icon_map

SIZES = (16, 24, 32, 48, 64, 128, 256)
NAME = "quorvel"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as out:
        out.write(data)


def png(palette, rows, size):
    from PIL import Image

    width, height = len(rows[0]), len(rows)
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    for y, row in enumerate(rows):
        for x, char in enumerate(row):
            if char != ".":
                rgb = palette[char]
                image.putpixel((x, y), (rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255))
    # Blow the pixels up into sharp squares first, then average areas down:
    # every size gets each source pixel's exact share, edges antialiased.
    factor = max(1, math.ceil(8 * size / width))
    large = image.resize((width * factor, height * factor), Image.NEAREST)
    return large.resize((size, size), Image.BOX)


def svg(palette, rows):
    width, height = len(rows[0]), len(rows)
    # One path per colour: runs of a row as unit-high rectangles. Within one
    # path neighbouring runs leave no hairline seams when scaled.
    paths = []
    for char, rgb in palette.items():
        runs = []
        for y, row in enumerate(rows):
            x = 0
            while x < width:
                if row[x] != char:
                    x += 1
                    continue
                start = x
                while x < width and row[x] == char:
                    x += 1
                runs.append(f"M{start} {y}h{x - start}v1h-{x - start}z")
        if runs:
            paths.append(f'  <path fill="#{rgb:06X}" d="{"".join(runs)}"/>\n')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n' + "".join(paths) + "</svg>\n")


def xpm(palette, rows):
    used = [char for char in palette if any(char in row for row in rows)]
    lines = [f"{len(rows[0])} {len(rows)} {len(used) + 1} 1", ". c None"]
    lines += [f"{char} c #{palette[char]:06X}" for char in used]
    lines += rows
    body = ",\n".join(f'"{line}"' for line in lines)
    return f"/* XPM */\nstatic const char* const {NAME}_xpm[] = {{\n{body}\n}};\n"


def ico(palette, rows, path):
    images = [png(palette, rows, size) for size in SIZES]
    images[-1].save(path, format="ICO", sizes=[image.size for image in images],
                    append_images=images[:-1])


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--ico":
        palette, rows = read_icon_map(sys.argv[2])
        ico(palette, rows, sys.argv[3])
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    palette, rows = read_icon_map(sys.argv[1])
    if len(rows) != len(rows[0]):
        sys.exit(f"{sys.argv[1]}: an icon must be square")
    out = sys.argv[2]
    for size in SIZES:
        path = os.path.join(out, "hicolor", f"{size}x{size}", "apps", f"{NAME}.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        png(palette, rows, size).save(path, optimize=True)
    write(os.path.join(out, "hicolor", "scalable", "apps", f"{NAME}.svg"), svg(palette, rows))
    write(os.path.join(out, f"{NAME}.xpm"), xpm(palette, rows))


if __name__ == "__main__":
    main()
