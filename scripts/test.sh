#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build and the tests need, builds one kind of build (a
# preset of CMakePresets.json) and runs its tests.
# Usage: scripts/test.sh [PRESET] [extra cmake options...]
#   PRESET: default (build/), asan (build-asan/) or tsan (build-tsan/)
# QUORVEL_REQUIRE_ALL=1: a skipped test fails the run unless
# tests/expected-skips.txt lists it for this build, with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then scripts/install-deps.sh test; fi
preset=${1:-default}
shift || true
cmake --preset "$preset" "$@"
cmake --build --preset "$preset"
# Every skip is listed; with QUORVEL_REQUIRE_ALL=1 one not in
# tests/expected-skips.txt fails the run.
results=$(mktemp --suffix=.xml)
trap 'rm -f "$results"' EXIT
ctest --preset "$preset" --output-junit "$results"
/usr/bin/python3 scripts/check-skips.py "$preset" "$results"
