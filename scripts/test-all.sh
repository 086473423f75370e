#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the builds need, builds Quorvel for Linux and for Windows
# (x86_64), and runs every test: the Linux ones natively, the Windows ones
# under Wine.
# Usage: scripts/test-all.sh [linux-build-dir] [windows-build-dir] [cmake options for both...]
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
windows=${2:-build-win64}
shift 2 || shift $#
scripts/test.sh "$linux" "$@"
QUORVEL_SKIP_DEPS=1 scripts/build-windows.sh x86_64 "$windows" \
  -DQUORVEL_SERVICE=127.0.0.1:18080 -DQUORVEL_NATIVE_SERVICE="$PWD/$linux/bin/quorvel-service" "$@"
ctest --test-dir "$windows" --output-on-failure -j2 --timeout 300
