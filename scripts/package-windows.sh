#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Packs a Windows build into Quorvel-VERSION-ARCH.zip and the installer
# Quorvel-VERSION-ARCH.msi: Quorvel.exe, quorvel-check.exe (stripped copies),
# a README, the licence and the third-party notices (libminiupnpc's
# among them when it is built in). Both are byte for byte
# the same for the same commit: every time stamp is SOURCE_DATE_EPOCH (the
# last commit's, unless set), the zip's entries are sorted, and the
# installer's codes are derived from its content.
# With QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY set (scripts/sign-windows.sh),
# the programs and the installer are signed.
# Refuses a build whose service address no user can reach, unless
# --test-build is given (scripts/check-service-address.sh).
# Usage: scripts/package-windows.sh [--test-build] BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
test_build=()
if [ "${1:-}" = --test-build ]; then test_build=(--test-build); shift; fi
build=$(cd "${1:?usage: package-windows.sh [--test-build] BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
service=$(cache QUORVEL_SERVICE)
case $(basename "$(cache CMAKE_TOOLCHAIN_FILE)" .cmake) in
  mingw-x86_64) arch=x86_64 bits=64 msi_arch=x64 ;;
  mingw-i686) arch=i686 bits=32 msi_arch=x86 ;;
  *) echo "$build is not a Windows build" >&2; exit 2 ;;
esac
"$root/scripts/check-service-address.sh" "${test_build[@]}" "$service"
# Outside a clone (the source tarball), git archive's time stamp of the files
# is the commit's time.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH
# A test build of a release names itself by its label (VERSION+git.HASH).
name=Quorvel-${QUORVEL_RELEASE_LABEL:-$version}-$arch
# Only programs whose version record, icon and manifest read back right.
/usr/bin/python3 "$root/tests/win32/version_record_test.py" "$build/bin/Quorvel.exe" "$arch" >/dev/null
/usr/bin/python3 "$root/tests/win32/check_resources_test.py" "$build/bin/quorvel-check.exe" \
  "$arch" "$version" >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
files=$stage/$name
mkdir "$files"
cp "$build/bin/Quorvel.exe" "$build/bin/quorvel-check.exe" "$files/"
# The build keeps its debugging information; the package does not need it.
"$arch-w64-mingw32-strip" "$files/Quorvel.exe" "$files/quorvel-check.exe"
if [ -n "${QUORVEL_SIGN_CERT:-}" ]; then
  "$root/scripts/sign-windows.sh" "$files/Quorvel.exe" "$files/quorvel-check.exe"
fi
# Text files with Windows line ends, for Notepad on older Windows.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@BITS@/$bits/g" \
  -e "s/@SERVICE@/$service/g" "$root/resources/win32/README.txt.in" >"$stage/README.txt"
crlf "$stage/README.txt" "$files/README.txt"
crlf "$root/LICENSE" "$files/LICENSE.txt"
# The notices of what the programs carry (libminiupnpc only when
# quorvel-check speaks UPnP IGD), from packaging/components.json.
/usr/bin/python3 "$root/scripts/sbom.py" notices-windows "$(cache QUORVEL_ROUTER_PROTOCOLS)" \
  >"$stage/notices.txt"
crlf "$stage/notices.txt" "$files/THIRD-PARTY-NOTICES.txt"
chmod 644 "$files"/*
touch -h -d "@$SOURCE_DATE_EPOCH" "$files" "$files"/*

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/$name.zip" "$out/$name.msi"
# zip writes local time: UTC makes it the same everywhere. -X leaves out the
# owner and extra time fields, -D the folder entry.
(cd "$stage" && find "$name" -type f | LC_ALL=C sort |
   TZ=UTC zip -q -X -D "$out/$name.zip" -@)

# The installer. Its product and package codes are derived from all it holds
# (scripts/msi-codes.py): the same on every run for the same content, new for
# any other, so that a rebuild that differs replaces the one installed. wixl
# stamps the summary with the current time and a random package code: it
# runs at SOURCE_DATE_EPOCH, stopped (faketime), and msibuild puts in the
# package code.
at_source_date() { faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" "$@"; }
export TZ=UTC
# The installer's icon (Start menu, installed programs) holds every size
# from 16 to 256 pixels, drawn from the window icon's pixel map.
/usr/bin/python3 "$root/scripts/render-icons.py" --ico "$root/resources/win32/MAINICON.txt" \
  "$files/Quorvel.ico"
touch -d "@$SOURCE_DATE_EPOCH" "$files/Quorvel.ico"
wxs=$root/packaging/windows/Quorvel.wxs
{ read -r product_code && read -r package_code; } < <(
  /usr/bin/python3 "$root/scripts/msi-codes.py" "$files" "$wxs" "$version" "$msi_arch")
IFS=. read -r major minor patch <<<"$version"
msi=$out/$name.msi
# wixl finds the files in its working folder.
(cd "$files" && at_source_date wixl --arch "$msi_arch" -D "Arch=$msi_arch" -D "Version=$version" \
   -D "UpgradeBelow=$major.$minor.$((patch + 1))" -D "ProductCode=$product_code" \
   -o "$msi" "$wxs" 2>"$stage/wixl.log") ||
  { cat "$stage/wixl.log" >&2; exit 1; }
summary() { msiinfo suminfo "$msi" | sed -n "s/^$1: //p"; }
at_source_date msibuild "$msi" -s "$(summary Subject)" "$(summary Author)" "$(summary Template)" \
  "{$package_code}"
if [ -n "${QUORVEL_SIGN_CERT:-}" ]; then
  "$root/scripts/sign-windows.sh" "$out/$name.msi"
fi
echo "$out/$name.zip"
echo "$out/$name.msi"
