#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the product code and the package code of a Quorvel installer, upper
case as Windows Installer writes them, derived from everything that goes into
it: the staged files, the WiX source, the version and the architecture. The
same content gives the same codes on every run; any other content gives
other codes, so that no two different .msi files share a package code and a
rebuild that differs replaces the one installed (a new product code under the
same upgrade code).

Usage: msi-codes.py FILES_DIR WXS VERSION ARCH
"""
import hashlib
import os
import sys
import uuid


def content_digest(folder, wxs, version, arch):
    digest = hashlib.sha256()
    for part in (version, arch):
        digest.update(part.encode() + b"\0")
    with open(wxs, "rb") as source:
        digest.update(source.read())
    for directory, subfolders, names in os.walk(folder):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(directory, name)
            digest.update(os.path.relpath(path, folder).encode() + b"\0")
            with open(path, "rb") as staged:
                digest.update(hashlib.sha256(staged.read()).digest())
    return digest.hexdigest()


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[-1])
    digest = content_digest(*sys.argv[1:])
    for kind in ("product", "package"):
        code = uuid.uuid5(uuid.NAMESPACE_URL, f"https://quorvel.example/msi/{kind}/{digest}")
        print(str(code).upper())


if __name__ == "__main__":
    main()
