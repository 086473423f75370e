#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Packs a Windows build into a zip: Quorvel.exe, quorvel-check.exe and a short
# README (and libminiupnpc's licence when it is built in), named
# Quorvel-VERSION-ARCH.zip. The programs are stripped copies.
# Usage: scripts/package-windows.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-windows.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
service=$(cache QUORVEL_SERVICE)
case $(basename "$(cache CMAKE_TOOLCHAIN_FILE)" .cmake) in
  mingw-x86_64) arch=x86_64 bits=64 ;;
  mingw-i686) arch=i686 bits=32 ;;
  *) echo "$build is not a Windows build" >&2; exit 2 ;;
esac
name=Quorvel-$version-$arch
# Only a program whose version record, icon and manifest read back right.
/usr/bin/python3 "$root/tests/win32/version_record_test.py" "$build/bin/Quorvel.exe" "$arch"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$build/bin/Quorvel.exe" "$build/bin/quorvel-check.exe" "$stage/$name/"
# The build keeps its debugging information; the package does not need it.
"$arch-w64-mingw32-strip" "$stage/$name/Quorvel.exe" "$stage/$name/quorvel-check.exe"
# quorvel-check carries libminiupnpc (BSD-3-Clause): its licence goes along.
miniupnpc=$(cache QUORVEL_MINIUPNPC_PREFIX)
if [ "$(cache QUORVEL_ROUTER_PROTOCOLS)" = ON ] && [ -n "$miniupnpc" ]; then
  cp "$miniupnpc/share/doc/miniupnpc/LICENSE" "$stage/$name/LICENSE-miniupnpc.txt"
fi
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@BITS@/$bits/" \
  -e "s/@SERVICE@/$service/" "$root/resources/win32/README.txt.in" >"$stage/$name/README.txt"
mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -r "$(cd "$out" && pwd)/$name.zip" "$name")
echo "$out/$name.zip"
