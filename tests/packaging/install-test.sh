#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from BUILD_DIR, installs them as a user would
# (apt-get install ./....deb), runs the programs from /usr/bin and reads their
# manual pages, then removes and purges them and checks that nothing of them
# is left. Needs root; refuses to run where either package is installed.
# Usage: tests/packaging/install-test.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
# man-db keeps formatted copies of pages read at width 80 in /var/cache/man;
# another width leaves no such trace.
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 MANWIDTH=100 MANPAGER=cat
packages=(quorvel quorvel-service)
passed=0 failed=0
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }
pass() { echo "ok: $*"; passed=$((passed + 1)); }
log=$(mktemp)
installed=0
cleanup() {
  rm -f "$log"
  # A run that stopped half-way leaves no package behind.
  if [ "$installed" = 1 ]; then purge || true; fi
}
trap cleanup EXIT

status_of() { dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null || true; }
# apt-get purge refuses a name dpkg has forgotten: only those still known.
purge() {
  local known=()
  for package in "${packages[@]}"; do
    case "$(status_of "$package")" in "" | not-installed) ;; *) known+=("$package") ;; esac
  done
  [ "${#known[@]}" = 0 ] || apt-get purge -y -qq "${known[@]}" >/dev/null 2>&1
}
for package in "${packages[@]}"; do
  case "$(status_of "$package")" in
    "" | not-installed) ;;
    *) echo "install-test: $package is installed on this machine; remove it first" >&2; exit 2 ;;
  esac
done

mapfile -t debs < <(scripts/build-packages.sh "$build" | grep '\.deb$')
[ "${#debs[@]}" = 2 ] || { echo "install-test: expected 2 packages, got: ${debs[*]}" >&2; exit 1; }
for deb in "${debs[@]}"; do ls -l "$deb"; done

# Every file the packages bring, and everything named after Quorvel in the
# system's own trees beforehand, to compare with after the purge.
shipped=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
          grep -v '/$' | sed 's|^\./|/|' | sort)
# find complains of folders that vanish while it reads them; that is no fault here.
traces() { { find /etc /usr /var /opt /srv -xdev -iname '*quorvel*' 2>/dev/null || true; } | sort; }
traces_before=$(traces)

installed=1
if ! apt-get install -y --no-install-recommends "${debs[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-test: apt-get install failed" >&2
  exit 1
fi
for package in "${packages[@]}"; do
  [ "$(status_of "$package")" = installed ] && pass "$package installed" || fail "$package not installed"
done
missing=$(while read -r file; do [ -e "$file" ] || echo "$file"; done <<<"$shipped")
[ -z "$missing" ] && pass "$(wc -l <<<"$shipped") files installed" || fail "missing after install: $missing"

cd /  # nothing from the work tree
version=$(dpkg-query -W -f '${Version}' quorvel)
version=${version%-*}
[ "$(command -v quorvel-check)" = /usr/bin/quorvel-check ] || fail "quorvel-check is not /usr/bin's"
out=$(/usr/bin/quorvel-check --version) && [ "$out" = "quorvel-check $version" ] &&
  pass "quorvel-check --version: $out" || fail "quorvel-check --version said: $out"
out=$(/usr/bin/quorvel-service --help) && [[ $out == "Usage: quorvel-service"* ]] &&
  pass "quorvel-service --help" || fail "quorvel-service --help said: $out"

# Depends must name the package of every library the programs link.
for package in "${packages[@]}"; do
  depends=$(dpkg-query -W -f '${Depends}' "$package")
  depends_names=$(sed 's/([^)]*)//g; s/[|,]/\n/g' <<<"$depends" | tr -d ' ')
  for program in $(dpkg -L "$package" | grep '^/usr/bin/'); do
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path=$(ldd "$program" | awk -v l="$library" '$1 == l { print $3 }')
      # dpkg records a file under the path its package ships, /lib or /usr/lib.
      owner=$( (dpkg-query -S "$path" || dpkg-query -S "$(readlink -f "$path")") 2>/dev/null |
               head -1 | cut -d: -f1 || true)
      if [ -z "$owner" ]; then
        fail "$program: $library ($path) belongs to no package"
      elif ! grep -qxF "$owner" <<<"$depends_names"; then
        fail "$package: Depends lacks $owner for $library of $program"
      fi
    done
  done
  pass "$package Depends: $depends"
done

# Manual pages, as a user reads them.
for page in "1 quorvel-check" "1 Quorvel" "8 quorvel-service"; do
  set -- $page
  text=$(man "$1" "$2" 2>&1) && grep -A1 '^NAME' <<<"$text" | grep -Eq "^ +$2 +- " &&
    pass "man $1 $2" || fail "man $1 $2: $text"
done
[[ $(man quorvel-check) == *--json* ]] && pass "man quorvel-check lists --json" ||
  fail "man quorvel-check lacks the options of --help"

# The unit as installed: valid, left disabled. An administrator's enabling
# must not outlive a purge.
unit=/usr/lib/systemd/system/quorvel-service.service
# verify warns about unknown keys yet exits 0: any output fails.
if out=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$out" ]; then
  pass "systemd-analyze verify"
else
  fail "unit: $out"
fi
state=$(systemctl is-enabled quorvel-service.service 2>&1 || true)
[ "$state" = disabled ] && pass "unit installed disabled" || fail "unit is $state after install"
systemctl enable quorvel-service.service >/dev/null 2>&1 || true
state=$(systemctl is-enabled quorvel-service.service 2>&1 || true)
[ "$state" = enabled ] && pass "an administrator can enable the unit" || fail "unit is $state after enable"
cd - >/dev/null

apt-get remove -y -qq "${packages[@]}" >/dev/null 2>&1 || fail "apt-get remove failed"
left=$(while read -r file; do [ ! -e "$file" ] || echo "$file"; done <<<"$shipped")
[ -z "$left" ] && pass "apt-get remove took every file" || fail "left after remove: $left"
purge || fail "apt-get purge failed"
installed=0
for package in "${packages[@]}"; do
  case "$(status_of "$package")" in
    "" | not-installed) pass "$package purged" ;;
    *) fail "$package is $(status_of "$package") after purge" ;;
  esac
done
[ ! -L /etc/systemd/system/multi-user.target.wants/quorvel-service.service ] ||
  fail "the enablement link is left after purge"
left=$(comm -13 <(echo "$traces_before") <(traces))
[ -z "$left" ] && pass "nothing named quorvel left in /etc /usr /var /opt /srv" ||
  fail "left after purge: $left"

echo "install-test: $passed passed, $failed failed"
[ "$failed" = 0 ]
