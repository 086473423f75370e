#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build and the tests need, builds one kind of build (a
# preset of CMakePresets.json) and runs its tests.
# Usage: scripts/test.sh [PRESET] [extra cmake options...]
#   PRESET: default (build/), asan (build-asan/) or tsan (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then scripts/install-deps.sh test; fi
preset=${1:-default}
shift || true
cmake --preset "$preset" "$@"
cmake --build --preset "$preset"
ctest --preset "$preset"
