#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails unless the newest <release> in an AppStream metainfo file is VERSION,
so a version bump without release notes is caught.
Usage: newest-release.py METAINFO.xml VERSION"""

import sys
import xml.etree.ElementTree as ElementTree


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    releases = ElementTree.parse(sys.argv[1]).getroot().findall("releases/release")
    if not releases:
        sys.exit(f"{sys.argv[1]}: no <release>")
    newest = max(releases, key=lambda release: version_key(release.get("version")))
    if newest.get("version") != sys.argv[2]:
        sys.exit(f"{sys.argv[1]}: newest release is {newest.get('version')}, the project is "
                 f"{sys.argv[2]}: add a <release> with its notes")
    if releases[0] is not newest:
        sys.exit(f"{sys.argv[1]}: releases must be listed newest first")
    print(f"newest release {sys.argv[2]}")


if __name__ == "__main__":
    main()
