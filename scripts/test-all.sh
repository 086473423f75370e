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
QUORVEL_SKIP_DEPS=1 scripts/test.sh default "$@"
QUORVEL_SKIP_DEPS=1 scripts/build-windows.sh x86_64 build-win64 \
  -DQUORVEL_SERVICE=127.0.0.1:18080 -DQUORVEL_NATIVE_SERVICE="$PWD/build/bin/quorvel-service" "$@"
results=$(mktemp --suffix=.xml)
trap 'rm -f "$results"' EXIT
ctest --preset mingw-x86_64 --output-junit "$results"
/usr/bin/python3 scripts/check-skips.py mingw-x86_64 "$results"
