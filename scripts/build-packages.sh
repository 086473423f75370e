#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages quorvel and quorvel-service with CPack and prints
# their paths. A new build directory is configured as a release build without
# tests; an existing one is used as it is configured (CI reuses its test build).
# Usage: scripts/build-packages.sh [build-dir] [extra cmake options...]
#   e.g. scripts/build-packages.sh build-release -DQUORVEL_SERVICE=checks.example.org
set -euo pipefail
# The packages' file modes are their own, whatever the caller's umask.
umask 022
cd "$(dirname "$0")/.."
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then scripts/install-deps.sh package; fi
build=${1:-build-release}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
# The packages' time stamps, and the manual pages' dates, are the last commit's.
# Outside a clone (the source tarball), git archive's time stamp of the files
# is the commit's time.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
  export SOURCE_DATE_EPOCH
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  set -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DQUORVEL_BUILD_TESTS=OFF \
    -DQUORVEL_BUILD_BENCH=OFF "$@"
fi
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/*.deb
