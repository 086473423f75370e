#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts Debian's source of libminiupnpc, the one version Quorvel's Windows
# builds use, into DIR (.dsc, orig tarball, Debian tarball), and checks it by
# the .dsc's pinned checksum, which pins the other two. Files already in DIR
# that pass are used as they are, with no network. The download goes
# through apt, with deb-src lines derived from this machine's own apt
# sources, in a temporary apt configuration: the machine's sources and
# package lists are left as they are.
# Usage: scripts/fetch-miniupnpc-source.sh DIR
set -euo pipefail
dir=${1:?usage: fetch-miniupnpc-source.sh DIR}
debian_version=2.2.4-1
dsc_sha256=e01d3857ffda3ac0058cb47e1c06a404b2a679bfe0503dae8c243cacea63af51
dsc=$dir/miniupnpc_$debian_version.dsc

# checked: whether the .dsc is the pinned one and the files it names match it.
checked() {
  [ -f "$dsc" ] && [ "$(sha256sum <"$dsc" | cut -d' ' -f1)" = "$dsc_sha256" ] || return 1
  local sum name
  while read -r sum _ name; do
    [ "$(sha256sum <"$dir/$name" | cut -d' ' -f1)" = "$sum" ] || return 1
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
}
if checked 2>/dev/null; then
  echo "miniupnpc $debian_version source in $dir"
  exit 0
fi

if [ -f "$dsc" ]; then
  echo "the miniupnpc source in $dir does not match its pinned checksums: downloading it again" >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir"
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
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
(cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "miniupnpc=$debian_version" \
  >/dev/null)
for file in "$work"/miniupnpc_*; do cp "$file" "$dir/"; done
if ! checked; then
  echo "fetch-miniupnpc-source.sh: apt's miniupnpc $debian_version is not the pinned one" \
    "(.dsc sha256 $(sha256sum <"$dsc" | cut -d' ' -f1), expected $dsc_sha256)" >&2
  exit 1
fi
echo "miniupnpc $debian_version source in $dir"
