#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the
# demo need. Safe to run again; needs root (or sudo) on Debian 12. When every
# package is present already it touches neither the network nor apt's lists.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-program-options-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  xvfb x11-utils xauth imagemagick xdotool dbus-x11 at-spi2-core python3-pyatspi openbox
  wrk nginx-light procps iproute2 python3
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 python3-pefile
  haproxy systemd python3-yaml
  help2man man-db appstream desktop-file-utils python3-pil librsvg2-bin
)
installed=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -c '^install ok installed$' || true)
if [ "$installed" = "${#packages[@]}" ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
