#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds libminiupnpc from Debian's source package as a static library
# for mingw-w64 (Debian ships it for Linux only), into PREFIX:
# include/miniupnpc/*.h, lib/libminiupnpc.a and share/doc/miniupnpc/LICENSE.
# The source is Debian's, pinned by its checksum: the copy in third_party/
# that a release tarball carries, else downloaded through apt
# (scripts/fetch-miniupnpc-source.sh). Does nothing when PREFIX holds this
# version already.
# Usage: scripts/build-miniupnpc-mingw.sh i686|x86_64 PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: build-miniupnpc-mingw.sh i686|x86_64 PREFIX"
arch=${1:?$usage}
prefix=${2:?$usage}
case $arch in i686 | x86_64) ;; *) echo "$usage" >&2; exit 2 ;; esac
# The version Debian 12 ships, whose API src/diagnose/UpnpIgdGateway.cpp uses
# (scripts/fetch-miniupnpc-source.sh pins its source).
version=2.2.4
debian_version=2.2.4-1
stamp="$prefix/lib/miniupnpc-$version-$arch.stamp"
if [ -f "$stamp" ] && [ -f "$prefix/lib/libminiupnpc.a" ]; then exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The pinned Debian source: the copy a release tarball carries, else apt's.
sources=$root/third_party/miniupnpc
[ -f "$sources/miniupnpc_$debian_version.dsc" ] || sources=$work/download
"$root/scripts/fetch-miniupnpc-source.sh" "$sources" >/dev/null
source_dir="$work/source/miniupnpc-$version"
mkdir -p "$work/source"
if ! dpkg-source -x "$sources/miniupnpc_$debian_version.dsc" "$source_dir" >"$work/unpack.log" 2>&1; then
  cat "$work/unpack.log" >&2
  exit 1
fi

# Reproducible objects: no build path in them.
cmake -S "$source_dir" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$source_dir=miniupnpc-$version" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DUPNPC_BUILD_STATIC=ON -DUPNPC_BUILD_SHARED=OFF \
  -DUPNPC_BUILD_TESTS=OFF -DUPNPC_BUILD_SAMPLE=OFF >/dev/null
# Its own warnings are not Quorvel's to fix: shown only when the build fails.
if ! cmake --build "$work/build" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
cmake --install "$work/build" >/dev/null
install -D -m 644 "$source_dir/LICENSE" "$prefix/share/doc/miniupnpc/LICENSE"
touch "$stamp"
echo "libminiupnpc $version for $arch in $prefix"
