#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A manual page made from a program's --help says what --help says: every
option that --help lists is one item of the page, with its own text; the
synopsis names every option of the usage; the page has a date.

Usage: man_page_options.py PAGE.gz PROGRAM [ARGUMENT...]
(PROGRAM ARGUMENT... --help prints the help the page was made from.)
"""
import gzip
import re
import subprocess
import sys

OPTION = re.compile(r"--?[a-z][a-z0-9-]*")


def plain(groff):
    """The text of a groff line without its font changes and escapes."""
    text = re.sub(r"\\f[A-Z]|\\f\(..|\\[,/&]", "", groff)
    return text.replace("\\-", "-").replace("\\(dq", '"').strip()


def items(page):
    """(tag, text) of each .TP item of the page."""
    lines = page.splitlines()
    found = []
    for index, line in enumerate(lines):
        if line.strip() != ".TP" or index + 1 >= len(lines):
            continue
        text = []
        for following in lines[index + 2:]:
            if following.startswith("."):
                break
            text.append(plain(following))
        found.append((plain(lines[index + 1]), " ".join(text).strip()))
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with gzip.open(sys.argv[1], "rt") as f:
        page = f.read()
    help_text = subprocess.run([*sys.argv[2:], "--help"], capture_output=True, text=True,
                               check=True).stdout
    problems = []
    header = re.match(r'\.TH\s+(\S+)\s+"([^"]*)"\s+"([^"]*)"', page.split("\n", 2)[1]
                      if page.startswith(".\\\"") else page)
    if not header or not header.group(3):
        problems.append("the page has no date in its .TH line")
    # The options --help lists: a line that starts, indented, with one.
    listed = []
    usage_lines, in_usage = [], True
    for line in help_text.splitlines():
        if in_usage and (line.startswith("Usage:") or (usage_lines and line.startswith(" ")
                                                       and "[" in line)):
            usage_lines.append(line)
            continue
        in_usage = False
        match = re.match(r"\s{1,8}(--?[a-z][a-z0-9-]*(?:, --?[a-z][a-z0-9-]*)*)", line)
        if match:
            listed.extend(OPTION.findall(match.group(1)))
    page_items = items(page)
    for option in listed:
        mine = [(tag, text) for tag, text in page_items
                if option in OPTION.findall(tag.split("  ")[0]) and tag.startswith("-")]
        if len(mine) != 1:
            problems.append(f"{option}: {len(mine)} items on the page, not one")
            continue
        tag, text = mine[0]
        if not text:
            problems.append(f"{option}: its item has no text")
        arguments = [word for word in re.split(r",? +", tag) if word and not word.startswith("-")]
        if "  " in tag or len(arguments) > 1:
            problems.append(f"{option}: its text runs into the item's tag: {tag!r}")
    synopsis = page.split(".SH SYNOPSIS", 1)[-1].split(".SH", 1)[0]
    synopsis_options = set(OPTION.findall(plain(synopsis.replace("\n", " "))))
    for option in set(OPTION.findall(" ".join(usage_lines))):
        if option not in synopsis_options:
            problems.append(f"the synopsis leaves out {option}")
    description = page.split(".SH DESCRIPTION", 1)[-1].split("\n", 2)[1:2]
    if description and description[0].strip() == ".TP":
        problems.append("the description starts with a stray item")
    for problem in problems:
        print(problem)
    print(f"{sys.argv[1]}: {len(listed)} options, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
