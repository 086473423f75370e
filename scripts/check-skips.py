#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Lists the tests a CTest run skipped, from its JUnit file. With
QUORVEL_REQUIRE_ALL=1 in the environment, exits 1 when any skip is not in
tests/expected-skips.txt for this build, so that in CI a skip is a failure
unless it is written down with its reason.

Usage: check-skips.py PRESET JUNIT.xml"""

import fnmatch
import os
import sys
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def expected_skips(preset):
    """Test name -> reason, for the skips this build must have."""
    expected = {}
    path = os.path.join(ROOT, "tests", "expected-skips.txt")
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split(None, 2)
        if len(fields) < 3:
            sys.exit(f"{path}:{number}: want BUILD TEST REASON")
        build, test, reason = fields
        if fnmatch.fnmatchcase(preset, build):
            expected[test] = reason
    return expected


def skipped_tests(junit):
    skipped = []
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") == "skipped" or case.find("skipped") is not None:
            skipped.append(case.get("name"))
    return skipped


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    preset, junit = sys.argv[1], sys.argv[2]
    expected = expected_skips(preset)
    unexpected = []
    for test in skipped_tests(junit):
        if test in expected:
            print(f"skipped as expected: {test} ({expected[test]})")
        else:
            unexpected.append(test)
            print(f"SKIPPED: {test}")
    if unexpected and os.environ.get("QUORVEL_REQUIRE_ALL") == "1":
        print(f"{len(unexpected)} test(s) skipped that tests/expected-skips.txt does not list "
              f"for the {preset} build; with QUORVEL_REQUIRE_ALL=1 a skip is a failure")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
