#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reads quorvel-check.exe's resources back out of the file: a console
program of the expected machine with a version record that names it and
carries the project's version, Quorvel's icon, and a manifest of its own that
runs it as the user who starts it.

Usage: check_resources_test.py QUORVEL-CHECK.EXE i686|x86_64 VERSION"""

import re
import sys

import pefile

from version_record_test import MACHINES, RT_GROUP_ICON, RT_MANIFEST, resources


def main():
    path, arch, version = sys.argv[1:4]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    pe = pefile.PE(path)
    machine, magic = MACHINES[arch]
    check((pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic) == (machine, magic), "machine")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"],
          "not a console program")

    major, minor, patch = (int(part) for part in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    check(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS)
          == (major << 16 | minor, patch << 16), "no version record, or not the project's version")
    entries = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                entries.update({k.decode(): v.decode() for k, v in table.entries.items()})
    wanted = {"OriginalFilename": "quorvel-check.exe", "InternalName": "quorvel-check",
              "ProductName": "Quorvel", "FileVersion": f"{version}.0",
              "ProductVersion": f"{version}.0"}
    for key, value in wanted.items():
        check(entries.get(key) == value, f"{key} is {entries.get(key)!r}, want {value!r}")
    check(entries.get("FileDescription", "").startswith("Quorvel check"), "FileDescription")

    check([name for name, _ in resources(pe, RT_GROUP_ICON)] == ["MAINICON"], "no MAINICON")
    manifests = [data.decode() for _, data in resources(pe, RT_MANIFEST)]
    check(len(manifests) == 1, f"{len(manifests)} manifests")
    if manifests:
        check('name="Quorvel.Check"' in manifests[0], "not quorvel-check's own manifest")
        check(re.search(rf'version="{re.escape(version)}\.0"', manifests[0]), "manifest version")
        check('level="asInvoker"' in manifests[0], "not asInvoker")

    for failure in failures:
        print(f"{path}: {failure}")
    if not failures:
        print(f"{path}: version record, icon and manifest as intended")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
