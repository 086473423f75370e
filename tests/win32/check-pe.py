#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks Windows programs as files: the architecture (PE32 or PE32+), the
subsystem (console or GUI), and that every imported DLL ships with Windows.

Usage: check-pe.py i686|x86_64 PROGRAM.exe:console|gui ...
"""
import sys

import pefile

MACHINES = {"i686": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pefile.OPTIONAL_HEADER_MAGIC_PE),
            "x86_64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
                       pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)}
SUBSYSTEMS = {"console": pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"],
              "gui": pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]}
# DLLs every supported Windows has; a static build imports nothing else.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "ws2_32.dll",
               "msvcrt.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "uxtheme.dll",
               "iphlpapi.dll"}


def problems(path, arch, subsystem):
    pe = pefile.PE(path, fast_load=False)
    machine, magic = MACHINES[arch]
    if pe.FILE_HEADER.Machine != machine or pe.OPTIONAL_HEADER.Magic != magic:
        yield f"not a {'PE32+' if arch == 'x86_64' else 'PE32'} {arch} file"
    if pe.OPTIONAL_HEADER.Subsystem != SUBSYSTEMS[subsystem]:
        yield f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected {subsystem}"
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        name = entry.dll.decode().lower()
        if name not in SYSTEM_DLLS:
            yield f"imports {name}, which does not ship with Windows"


def main():
    arch, failed = sys.argv[1], False
    for argument in sys.argv[2:]:
        path, subsystem = argument.rsplit(":", 1)
        found = list(problems(path, arch, subsystem))
        for problem in found:
            print(f"{path}: {problem}")
        if not found:
            print(f"{path}: {arch} {subsystem} program, system DLLs only")
        failed |= bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
