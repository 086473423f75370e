#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A later installer replaces an earlier one. From the given Quorvel MSI's own
# files and WiX source it builds
#   - a rebuild of the same version whose content differs (another README),
#     coded as scripts/package-windows.sh codes a release: its package and
#     product codes must differ from the given one's, and it must replace it;
#   - the next patch version (same upgrade code, new product code);
# then installs the three in turn under Wine and checks that each replaced
# the one before: one registration, the rebuild's file in place, the
# programs still there.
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
/usr/bin/python3 "$root/scripts/render-icons.py" --ico "$root/resources/win32/MAINICON.txt" \
  "$folder/Quorvel.ico"
suminfo_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
product_code() { property "$1" ProductCode; }

# The same version, other content, coded from its content.
marker="Rebuilt with other content."
printf '%s\r\n' "$marker" >>"$folder/README.txt"
rebuilt=$files/Quorvel-$version-rebuilt.msi
{ read -r rebuilt_product && read -r rebuilt_package; } < <(
  /usr/bin/python3 "$root/scripts/msi-codes.py" "$folder" "$root/packaging/windows/Quorvel.wxs" \
    "$version" "$arch")
(cd "$folder" && wixl --arch "$arch" -D "Arch=$arch" -D "Version=$version" -D "UpgradeBelow=$next" \
   -D "ProductCode=$rebuilt_product" -o "$rebuilt" "$root/packaging/windows/Quorvel.wxs" 2>/dev/null)
summary() { msiinfo suminfo "$rebuilt" | sed -n "s/^$1: //p"; }
msibuild "$rebuilt" -s "$(summary Subject)" "$(summary Author)" "$(summary Template)" \
  "{$rebuilt_package}"
for code in "$(suminfo_code "$msi")" "$(product_code "$msi")" "$(suminfo_code "$rebuilt")" \
  "$(product_code "$rebuilt")"; do
  [ "$code" = "${code^^}" ] || { echo "FAIL: code $code is not upper case" >&2; exit 1; }
done
[ "$(property "$msi" UpgradeCode)" = "$(property "$msi" UpgradeCode | tr a-z A-Z)" ] ||
  { echo "FAIL: the UpgradeCode property is not upper case" >&2; exit 1; }
[ "$(suminfo_code "$msi")" != "$(suminfo_code "$rebuilt")" ] ||
  { echo "FAIL: two installers with other content share the package code" >&2; exit 1; }
[ "$(product_code "$msi")" != "$(product_code "$rebuilt")" ] ||
  { echo "FAIL: a rebuild with other content keeps the product code: it would not replace" >&2; exit 1; }

newer=$files/Quorvel-$next.msi
(cd "$folder" && wixl --arch "$arch" -D "Arch=$arch" -D "Version=$next" \
   -D "UpgradeBelow=$major.$minor.$((patch + 2))" \
   -D "ProductCode=$(cat /proc/sys/kernel/random/uuid | tr a-z A-Z)" -o "$newer" \
   "$root/packaging/windows/Quorvel.wxs" 2>/dev/null)

if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1 || true; fi
registered() {
  grep -E -A30 '^\[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\\{' \
    "$WINEPREFIX/system.reg" | grep -B3 -A3 '"DisplayName"="Quorvel"' |
    sed -n 's/^"DisplayVersion"="\(.*\)"$/\1/p'
}
installed=$WINEPREFIX/drive_c/$program_files/Quorvel
wine msiexec /i "$msi" /qn
wine msiexec /i "$rebuilt" /qn
wineserver -w
versions=$(registered)
echo "registered after the rebuild: ${versions//$'\n'/ }"
[ "$versions" = "$version" ] || { echo "FAIL: want $version registered once" >&2; exit 1; }
grep -q "$marker" "$installed/README.txt" ||
  { echo "FAIL: the rebuild did not replace the installed files" >&2; exit 1; }
wine msiexec /i "$newer" /qn
wineserver -w
versions=$(registered | sort -u)
echo "registered after the upgrade: ${versions//$'\n'/ }"
[ "$versions" = "$next" ] || { echo "FAIL: want only $next registered" >&2; exit 1; }
[ -f "$installed/Quorvel.exe" ] || { echo "FAIL: Quorvel.exe gone after the upgrade" >&2; exit 1; }
echo "msi-upgrade-test: $version replaced by a rebuild with other content, then by $next"
