#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that one purpose needs, and nothing more:
#   build    (default) build Quorvel and run it, the demo included
#   test     build, plus what the tests need (Wine and mingw-w64 for the
#            Windows tests, HAProxy, nginx, miniupnpd and coturn that the tests start
#            themselves)
#   package  build, plus what the Debian packages, the Windows zips and
#            installers, and a release need
#   ci       all of the above, plus what CI alone uses (a fresh Debian root)
# Safe to run again; needs root (or sudo) on Debian 12. When every package is
# present already it touches neither the network nor apt's lists.
# No server that a package brings is left running or enabled: services are
# kept from starting during the install, and the ones this run installed are
# disabled afterwards. The tests start their own instances.
# Usage: scripts/install-deps.sh [build|test|package|ci]...
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libboost-dev qt6-base-dev libgl-dev fonts-dejavu-core
  libminiupnpc-dev
  help2man python3 python3-pil
  # The demo runs the window in a virtual display when there is no screen.
  xvfb xauth x11-utils openbox dbus-x11 at-spi2-core python3-pyatspi imagemagick xdotool procps
)
test=(
  clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  wrk nginx-light haproxy iproute2 nftables miniupnpd-nftables miniupnpc systemd coturn
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 python3-pefile
  python3-yaml python3-kubernetes man-db appstream desktop-file-utils librsvg2-bin zip
)
package=(
  dpkg-dev fakeroot lintian zip unzip
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix python3-pefile
  msitools wixl osslsigncode openssl gpg wine wine64 devscripts faketime
)
ci=(mmdebstrap podman runc uidmap slirp4netns)
# Packages whose install starts a server; a run that installs one disables it.
daemons=(nginx-light:nginx haproxy:haproxy miniupnpd-nftables:miniupnpd coturn:coturn)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build)
packages=("${build[@]}")
for purpose in "${purposes[@]}"; do
  case $purpose in
    build) ;;
    test) packages+=("${test[@]}") ;;
    package) packages+=("${package[@]}") ;;
    ci) packages+=("${test[@]}" "${package[@]}" "${ci[@]}") ;;
    *) echo "install-deps.sh: unknown purpose '$purpose' (build, test, package or ci)" >&2; exit 2 ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

# policy-rc.d answering 101 keeps every service from starting during the install.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
remove_policy() { if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi; }
trap remove_policy EXIT

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

for entry in "${daemons[@]}"; do
  package=${entry%%:*} unit=${entry#*:}
  if [[ " ${missing[*]} " == *" $package "* ]]; then
    $SUDO systemctl disable "$unit" >/dev/null 2>&1 || true
    $SUDO systemctl stop "$unit" >/dev/null 2>&1 || true
  fi
done
