#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reads Quorvel.exe's resources back out of the file and checks them: a GUI
program of the expected machine, the version record entry by entry, the
icon MAINICON as the one 40 x 40 image of 16 colours drawn from
resources/win32/MAINICON.txt, and the manifest. The maker and address must be
those of the window's credit label.

Usage: version_record_test.py QUORVEL.EXE i686|x86_64"""

import os
import re
import struct
import sys

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MACHINES = {"i686": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pefile.OPTIONAL_HEADER_MAGIC_PE),
            "x86_64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
                       pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)}
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def credit_label():
    """The maker and web address, as the credit label shows them."""
    source = open(os.path.join(ROOT, "src", "app", "frmQuorvel.cpp"), encoding="latin-1").read()
    m = re.search(r'"\\xA9 \d+ ([^"\\]+)\\r\\n([^"\\]+)"', source)
    if not m:
        sys.exit("the credit label's text was not found in frmQuorvel.cpp")
    return m[1], m[2]


def expected_strings():
    maker, address = credit_label()
    return {
        "CompanyName": f"{maker}, {address}",
        "FileDescription": "Checks whether UDP port 8014 is forwarded to this PC",
        "FileVersion": "1.0.0.0",
        "InternalName": "",
        "LegalCopyright": "",
        "LegalTrademarks": "",
        "OriginalFilename": "",
        "ProductName": "",
        "ProductVersion": "1.0.0.0",
        "Comments": address,
    }


def icon_map():
    """MAINICON.txt read here rather than by the scripts that make the icon:
    the palette as {CHAR: (R, G, B)}, and the rows, top first."""
    palette, rows = {}, []
    path = os.path.join(ROOT, "resources", "win32", "MAINICON.txt")
    for line in open(path, encoding="ascii").read().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        if line.startswith("colour "):
            _, char, rgb = line.split()
            palette[char] = tuple(bytes.fromhex(rgb))
        else:
            rows.append(line)
    return palette, rows


def icon_image_problems(image):
    """Decodes a 40 x 40, 4-bit icon image (header, 16 colours, pixels and
    transparency mask, bottom row first) and compares every pixel with the
    map: a transparent one where the map has ".", else the map's colour."""
    palette, rows = icon_map()
    header = struct.unpack_from("<IiiHHI", image)
    if header != (40, 40, 80, 1, 4, 0):
        return [f"image header {header}: want 40 x 40 (80 with the mask), 1 plane, 4 bits"]
    colours = [(image[40 + 4 * i + 2], image[40 + 4 * i + 1], image[40 + 4 * i]) for i in range(16)]
    pixels_at, pixel_row, mask_row = 40 + 64, 20, 8  # rows padded to 4 bytes
    mask_at = pixels_at + 40 * pixel_row
    if len(image) != mask_at + 40 * mask_row:
        return [f"image of {len(image)} bytes, want {mask_at + 40 * mask_row}"]
    problems = []
    for y, row in enumerate(rows):
        stored = 39 - y
        for x, char in enumerate(row):
            byte = image[pixels_at + stored * pixel_row + x // 2]
            index = byte >> 4 if x % 2 == 0 else byte & 0x0F
            transparent = image[mask_at + stored * mask_row + x // 8] >> (7 - x % 8) & 1
            if char == ".":
                good = transparent == 1
            else:
                good = transparent == 0 and colours[index] == palette[char]
            if not good:
                problems.append(f"pixel ({x}, {y}): want {char!r}, have colour {colours[index]}"
                                f"{' transparent' if transparent else ''}")
    return problems[:5]


def resources(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for named in entry.directory.entries:
                for language in named.directory.entries:
                    data = language.data.struct
                    name = str(named.name) if named.name else named.id
                    yield name, pe.get_data(data.OffsetToData, data.Size)


def check_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00010000, 0), "file version not 1.0.0.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00010000, 0),
          "product version not 1.0.0.0")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = info.StringTable
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    translations = [t.decode() if isinstance(t, bytes) else t for t in translations]
    check([t.LangID for t in tables] == [b"040704E4"],
          f"string tables {[t.LangID for t in tables]}: want German (Germany), code page 1252")
    check(translations == ["0x0407 0x04e4"], f"translation {translations}")
    if tables:
        entries = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        check(entries == expected_strings(), f"version entries {entries}")


def check_icon(pe):
    groups = list(resources(pe, RT_GROUP_ICON))
    check([name for name, _ in groups] == ["MAINICON"], f"icon groups {[n for n, _ in groups]}")
    if not groups:
        return
    group = groups[0][1]
    count = int.from_bytes(group[4:6], "little")
    check(count == 1, f"MAINICON has {count} images")
    width, height, colours = group[6:9]
    bits = int.from_bytes(group[12:14], "little")
    check((width, height, colours, bits) == (40, 40, 16, 4),
          f"MAINICON image {width}x{height}, {colours} colours, {bits} bits")
    icon_id = int.from_bytes(group[18:20], "little")
    images = dict(resources(pe, RT_ICON))
    image = images.get(icon_id)
    check(image is not None, f"no icon image {icon_id}")
    for problem in icon_image_problems(image or b""):
        check(False, f"MAINICON: {problem}")


def check_manifest(pe):
    manifests = [data.decode() for _, data in resources(pe, RT_MANIFEST)]
    check(len(manifests) == 1, f"{len(manifests)} manifests")
    if manifests:
        manifest = manifests[0]
        check(re.search(r'name="Microsoft.Windows.Common-Controls"\s+version="6.0.0.0"', manifest),
              "no common controls 6")
        check(re.search(r"<dpiAware[^>]*>true</dpiAware>", manifest), "not DPI aware")
        check('level="asInvoker"' in manifest, "not asInvoker")
        # Windows 7, 8, 8.1 and 10/11: without them Windows applies its
        # compatibility shims for older programs.
        for windows in ("35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                        "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"):
            check(f'<supportedOS Id="{{{windows}}}"/>' in manifest, f"not declared for Windows {windows}")


def main():
    path, arch = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    machine, magic = MACHINES[arch]
    check(pe.FILE_HEADER.Machine == machine, f"machine {pe.FILE_HEADER.Machine:#x}")
    check(pe.OPTIONAL_HEADER.Magic == magic, f"optional header {pe.OPTIONAL_HEADER.Magic:#x}")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          "not a GUI program")
    check_version(pe)
    check_icon(pe)
    check_manifest(pe)
    for failure in failures:
        print(f"{path}: {failure}")
    if not failures:
        print(f"{path}: version record, icon and manifest as intended")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
