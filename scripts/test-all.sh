#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the builds and tests need, builds Quorvel for Linux (build/)
# and for Windows x86_64 (build-win64/), and runs every test: the Linux ones
# natively, the Windows ones under Wine against the Linux build of the service.
# Usage: scripts/test-all.sh [cmake options for both builds...]
# QUORVEL_REQUIRE_ALL=1 fails on a skip tests/expected-skips.txt does not list.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then scripts/install-deps.sh test; fi
work=$(mktemp -d)
windows=
cleanup() {
  if [ -n "$windows" ]; then kill -- "-$windows" 2>/dev/null || true; fi
  # The Windows tests' Wine server outlives them by a minute; not this run.
  if [ -d build-win64/wineprefix ]; then
    WINEPREFIX=$PWD/build-win64/wineprefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# run_tests PRESET: its tests, then the list of what it skipped.
run_tests() {
  ctest --preset "$1" --output-junit "$work/$1.xml"
  /usr/bin/python3 scripts/check-skips.py "$1" "$work/$1.xml"
}

cmake --preset default "$@"
cmake --build --preset default
# The Windows build runs while the Linux tests do, which mostly wait on
# sockets, routers and timers; its output follows theirs. It is a process
# group of its own, so that a failed run stops all of it.
set -m
QUORVEL_SKIP_DEPS=1 scripts/build-windows.sh x86_64 build-win64 \
  -DQUORVEL_SERVICE=127.0.0.1:18080 -DQUORVEL_NATIVE_SERVICE="$PWD/build/bin/quorvel-service" "$@" \
  >"$work/windows.log" 2>&1 &
windows=$!
set +m
linux_status=0
run_tests default || linux_status=$?
windows_status=0
wait "$windows" || windows_status=$?
windows=
cat "$work/windows.log"
[ "$linux_status" = 0 ] || exit "$linux_status"
[ "$windows_status" = 0 ] || { echo "test-all.sh: the Windows build failed" >&2; exit "$windows_status"; }
run_tests mingw-x86_64
