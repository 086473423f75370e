#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Prints what Quorvel's window shows, read through the accessibility bus:
the status line first, then one line per row of the result list.
Exit status 1 while the window cannot be found."""

import sys

import pyatspi


def find_window():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Quorvel":
            return app
    return None


def collect(node, role, found):
    if node is None:
        return
    if node.getRoleName() == role:
        found.append(node)
    for i in range(node.childCount):
        collect(node.getChildAtIndex(i), role, found)


def main():
    app = find_window()
    if app is None:
        return 1
    labels, lists = [], []
    collect(app, "label", labels)
    collect(app, "list", lists)
    if not labels or not lists:
        return 1
    # Labels come in creation order: the status line is the first.
    print("status: " + labels[0].name.strip())
    rows = lists[0]
    for i in range(rows.childCount):
        print("row: " + rows.getChildAtIndex(i).name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
