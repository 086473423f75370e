#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A later installer replaces an earlier one: builds the next patch version of
# a Quorvel MSI from the same files and the same WiX source (same upgrade
# code, new product code), installs the given one and then the next under
# Wine, and checks that only the next one is registered and its files stay.
# Usage: tests/packaging/msi-upgrade-test.sh QUORVEL.MSI PREFIX_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
msi=$(readlink -f "${1:?usage: msi-upgrade-test.sh QUORVEL.MSI PREFIX_DIR}")
export WINEPREFIX=${2:?usage: msi-upgrade-test.sh QUORVEL.MSI PREFIX_DIR}
mkdir -p "$WINEPREFIX"
export WINEPREFIX=$(cd "$WINEPREFIX" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$files"' EXIT
files=$(mktemp -d)

property() { msiinfo export "$1" Property | sed -n "s/^$2\t\([^\r]*\).*/\1/p"; }
version=$(property "$msi" ProductVersion)
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
case $(msiinfo suminfo "$msi" | sed -n 's/^Template: \([^;]*\).*/\1/p') in
  x64) arch=x64 program_files="Program Files" ;;
  *) arch=x86 program_files="Program Files (x86)" ;;
esac
(cd "$files" && msiextract "$msi" >/dev/null)
folder=$(dirname "$(find "$files" -name Quorvel.exe | head -1)")
/usr/bin/python3 "$root/scripts/make-icon.py" "$root/resources/win32/MAINICON.txt" "$folder/Quorvel.ico"
newer=$files/Quorvel-$next.msi
(cd "$folder" && wixl --arch "$arch" -D "Arch=$arch" -D "Version=$next" \
   -D "ProductCode=$(cat /proc/sys/kernel/random/uuid)" -o "$newer" \
   "$root/packaging/windows/Quorvel.wxs" 2>/dev/null)

if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1 || true; fi
wine msiexec /i "$msi" /qn
wine msiexec /i "$newer" /qn
wineserver -w
versions=$(grep -E -A30 '^\[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\\{' \
           "$WINEPREFIX/system.reg" | grep -B3 -A3 '"DisplayName"="Quorvel"' |
           sed -n 's/^"DisplayVersion"="\(.*\)"$/\1/p' | sort -u)
echo "registered after the upgrade: ${versions//$'\n'/ }"
[ "$versions" = "$next" ] || { echo "FAIL: want only $next registered" >&2; exit 1; }
[ -f "$WINEPREFIX/drive_c/$program_files/Quorvel/Quorvel.exe" ] ||
  { echo "FAIL: Quorvel.exe gone after the upgrade" >&2; exit 1; }
echo "msi-upgrade-test: $version replaced by $next"
