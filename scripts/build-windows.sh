#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Quorvel for Windows with mingw-w64 and leaves the programs in
# BUILD_DIR/bin. The x86_64 build can run its tests under Wine
# (ctest --test-dir BUILD_DIR); the i686 build is checked as files only.
# Usage: scripts/build-windows.sh i686|x86_64 BUILD_DIR [CMAKE_OPTIONS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: build-windows.sh i686|x86_64 BUILD_DIR [CMAKE_OPTIONS...]}
build=${2:?usage: build-windows.sh i686|x86_64 BUILD_DIR [CMAKE_OPTIONS...]}
shift 2
case $arch in i686 | x86_64) ;; *) echo "ARCH must be i686 or x86_64" >&2; exit 2 ;; esac
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then "$root/scripts/install-deps.sh" test; fi
mkdir -p "$build"
build=$(cd "$build" && pwd)

# The tests under Wine ask a Linux build of the bundled service, run beside them.
native_service=()
if [ "$arch" = x86_64 ] && [[ " $* " != *" -DQUORVEL_NATIVE_SERVICE="* ]]; then
  cmake -S "$root" -B "$build/native-service" -G Ninja -DQUORVEL_BUILD_QT=OFF \
    -DCMAKE_UNITY_BUILD=ON -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build/native-service" --target quorvel-service
  native_service=("-DQUORVEL_NATIVE_SERVICE=$build/native-service/bin/quorvel-service")
fi

cd "$root"
cmake --preset "mingw-$arch" -B "$build" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;--keep-server;$build/wineprefix" \
  "${native_service[@]}" "$@"
cmake --build "$build"
echo "Windows ($arch) programs in $build/bin:"
ls "$build/bin"/*.exe
