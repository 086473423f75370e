#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs a Quorvel MSI under Wine as an administrator would
# (msiexec /i /qn) in a fresh prefix, checks the files, the Start-menu
# shortcut and the entry in the list of installed programs, runs both programs
# from where they were installed, then uninstalls (msiexec /x /qn) and checks
# that nothing of Quorvel is left: no file, no registry entry.
# Usage: tests/packaging/msi-install-test.sh QUORVEL.MSI PREFIX_DIR
set -euo pipefail
msi=$(readlink -f "${1:?usage: msi-install-test.sh QUORVEL.MSI PREFIX_DIR}")
export WINEPREFIX=${2:?usage: msi-install-test.sh QUORVEL.MSI PREFIX_DIR}
mkdir -p "$WINEPREFIX"
export WINEPREFIX=$(cd "$WINEPREFIX" && pwd)
export WINEDEBUG=-all
# No .NET or HTML engine; no desktop entries in the user's home for the shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
passed=0 failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { echo "ok: $*"; passed=$((passed + 1)); }
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1 || true; fi
wineserver -w
drive=$WINEPREFIX/drive_c
if [[ $(msiinfo suminfo "$msi") == *"Template: x64"* ]]; then
  dir="$drive/Program Files/Quorvel"
else
  dir="$drive/Program Files (x86)/Quorvel"
fi
# Per machine (ALLUSERS=1): Windows puts the shortcut in the Start menu of all
# users. Wine's msi takes the installing user's menu for ProgramMenuFolder
# either way (a FIXME in its source), so that is where to look here.
# (Whole outputs are compared: grep -q would end a pipe early, and pipefail
# would count msiinfo's SIGPIPE.)
properties=$(msiinfo export "$msi" Property)
[[ $properties == *$'\n'"ALLUSERS"$'\t'"1"* ]] && pass "installs per machine (ALLUSERS=1)" ||
  fail "the package does not install per machine"
shortcut="$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvel.lnk"
# Everything in the prefix beforehand, to compare with after the uninstall;
# Wine's own logs and caches change on their own.
snapshot() {
  (cd "$drive" && find . \( -path ./windows/Installer -o -path ./windows/temp -o -path "./users/*/Temp" \) -prune \
     -o -print | LC_ALL=C sort)
}
before=$(snapshot)
registry() { wineserver -w; cat "$WINEPREFIX"/*.reg | grep -i -c quorvel || true; }
registry_before=$(registry)

wine msiexec /i "$msi" /qn && pass "msiexec /i /qn" || fail "msiexec /i exited $?"
wineserver -w
for file in Quorvel.exe quorvel-check.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  [ -f "$dir/$file" ] || fail "$dir/$file missing"
done
[ -f "$dir/Quorvel.exe" ] && pass "files in ${dir#"$drive/"}"
[ -f "$shortcut" ] && pass "Start-menu shortcut" || fail "no $shortcut"
# The shortcut names the installed program (its link target is kept as
# ANSI text) and carries Quorvel's icon (as UTF-16).
if [ -f "$shortcut" ]; then
  target=$(strings -a "$shortcut" | grep -i '^[A-Z]:\\.*\\quorvel\.exe$' | head -1 || true)
  wanted="$(winepath -w "$dir" 2>/dev/null)\Quorvel.exe"
  [ "${target,,}" = "${wanted,,}" ] && pass "shortcut targets $target" ||
    fail "shortcut target: '$target'"
  [[ $(strings -a -e l "$shortcut") == *Quorvel.ico* ]] && pass "shortcut has the icon" ||
    fail "shortcut has no icon"
fi
# A 32-bit package is listed under Wow6432Node on 64-bit Windows.
uninstall_entry=$(grep -i -E -A20 '^\[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\\{' \
                  "$WINEPREFIX/system.reg" | grep -i '"DisplayName"="Quorvel"' || true)
[ -n "$uninstall_entry" ] && pass "entry in the installed programs" || fail "no Uninstall entry"
# What the list shows of the entry besides its name: where it is installed,
# where to get help, whom to contact.
entry=$(awk -v RS= '/"DisplayName"="Quorvel"/ && /\\\\Uninstall\\\\/' "$WINEPREFIX/system.reg" |
          sed 's/\\\\/\\/g')
install_location=$(sed -n 's/^"InstallLocation"="\(.*\)"$/\1/p' <<<"$entry" | head -1)
wanted_location="$(winepath -w "$dir" 2>/dev/null)\\"
[ "${install_location,,}" = "${wanted_location,,}" ] && pass "InstallLocation $install_location" ||
  fail "InstallLocation '$install_location', want '$wanted_location'"
for value in '"HelpLink"="https://quorvel.example/help"' \
  '"Contact"="Quorvel maintainers <maintainers@quorvel.example>"'; do
  [[ $entry == *"$value"* ]] && pass "entry has $value" || fail "entry lacks $value"
done
# The list shows an installer's product with the icon registered for it
# (ARPPRODUCTICON), kept in the installer's cache.
icon=$(sed -n 's/^"ProductIcon"="\(.*Quorvel\.ico\)"$/\1/p' "$WINEPREFIX/system.reg" | sed 's/\\\\/\\/g')
icon_file=$(winepath -u "$icon" 2>/dev/null || true)
[ -n "$icon" ] && [ -f "$icon_file" ] && pass "the entry has the icon ($icon)" ||
  fail "no product icon registered, or it is missing: '$icon'"
# Every size Windows shows it at, from the Start menu's 16 to the 256 pixels
# of a large tile.
sizes=$([ -f "$icon_file" ] && /usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack("<H", data[4:6])[0]
print(" ".join(str(data[6 + 16 * i] or 256) for i in range(count)))' "$icon_file")
[ "$sizes" = "16 24 32 48 64 128 256" ] && pass "the icon holds sizes $sizes" ||
  fail "the icon holds sizes '$sizes', not 16 to 256"

# The programs run from where they were installed.
version=$(sed -n 's/^ProductVersion\t\([^\r]*\).*/\1/p' <<<"$properties")
out=$(wine "$dir/quorvel-check.exe" --version 2>/dev/null | tr -d '\r')
[ "$out" = "quorvel-check $version" ] && pass "installed quorvel-check.exe --version: $out" ||
  fail "installed quorvel-check.exe --version said: $out"
title="Check UDP-Port 8014 forwarding"
if xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -nolisten local" sh -c '
     wine "$1" >/dev/null 2>&1 &
     for i in $(seq 1 60); do xdotool search --name "$2" >/dev/null 2>&1 && exit 0; sleep 0.5; done
     exit 1' sh "$dir/Quorvel.exe" "$title"; then
  pass "installed Quorvel.exe shows its window"
else
  fail "installed Quorvel.exe showed no window named '$title'"
fi
wineserver -k >/dev/null 2>&1 || true
wineserver -w

wine msiexec /x "$msi" /qn && pass "msiexec /x /qn" || fail "msiexec /x exited $?"
wineserver -w
[ ! -e "$dir" ] && pass "program folder removed" || fail "left: $(ls "$dir")"
[ ! -e "$shortcut" ] && pass "shortcut removed" || fail "shortcut left"
left=$(comm -13 <(echo "$before") <(snapshot))
[ -z "$left" ] && pass "no file left in drive_c" || fail "left in drive_c: $left"
[ "$(registry)" = "$registry_before" ] && pass "no registry entry left" ||
  fail "registry entries naming Quorvel left: $(cat "$WINEPREFIX"/*.reg | grep -i quorvel)"

echo "msi-install-test: $passed passed, $failed failed"
[ "$failed" = 0 ]
