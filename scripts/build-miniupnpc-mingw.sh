#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds libminiupnpc from Debian's source package as a static library
# for mingw-w64 (Debian ships it for Linux only), into PREFIX:
# include/miniupnpc/*.h, lib/libminiupnpc.a and share/doc/miniupnpc/LICENSE.
# The source comes through apt, with deb-src lines derived from this
# machine's own apt sources, in a temporary apt configuration: the machine's
# sources and package lists are left as they are. Does nothing when PREFIX
# holds this version already.
# Usage: scripts/build-miniupnpc-mingw.sh i686|x86_64 PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: build-miniupnpc-mingw.sh i686|x86_64 PREFIX"
arch=${1:?$usage}
prefix=${2:?$usage}
case $arch in i686 | x86_64) ;; *) echo "$usage" >&2; exit 2 ;; esac
# The version Debian 12 ships, whose API src/diagnose/UpnpIgdGateway.cpp uses.
version=2.2.4
stamp="$prefix/lib/miniupnpc-$version-$arch.stamp"
if [ -f "$stamp" ] && [ -f "$prefix/lib/libminiupnpc.a" ]; then exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$work/source"
# deb822 files: the same archives with "Types: deb-src"; one-line files too.
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  sed -E 's/^Types:.*$/Types: deb-src/' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n -E 's/^deb[[:space:]]/deb-src /p' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
done
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/none.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  # The lists live in this script's private folder, which apt's sandbox
  # user could not write to.
  -o "APT::Sandbox::User=$(id -un)"
)
touch "$apt_dir/none.list"
apt-get "${apt_options[@]}" -qq update
(cd "$work/source" && apt-get "${apt_options[@]}" -qq source "miniupnpc" >/dev/null)
source_dir="$work/source/miniupnpc-$version"
if [ ! -d "$source_dir" ]; then
  echo "apt gave another miniupnpc than $version:" "$work"/source/*/ >&2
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
