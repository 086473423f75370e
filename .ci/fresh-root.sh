#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the README's commands as a newcomer would: in a brand-new minimal
# Debian 12 root, from a fresh clone of this commit, as root, with nothing
# installed beforehand. The first command must end with the check's verdict
# "All is configured properly"; the test command must pass.
# Usage: .ci/fresh-root.sh [WORK_DIR]   (needs root; removes WORK_DIR when done)
#   QUORVEL_FRESH_STEPS="first test" chooses which commands run (default both);
#   QUORVEL_FRESH_AFTER="COMMAND" runs one more command in the root's clone after them;
#   QUORVEL_STEP_TABLE=FILE appends a line a part: name, start (seconds since
#   the epoch), seconds taken, an empty field, result, tab-separated.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /var/tmp/quorvel-fresh-root.XXXXXX)}
steps=${QUORVEL_FRESH_STEPS:-first test}
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
# A run stopped from outside still unmounts and removes the root.
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work"
# part NAME START: records a part that began at START (epoch seconds) and passed.
part() {
  if [ -n "${QUORVEL_STEP_TABLE:-}" ]; then
    printf '%s\t%s\t%s\t\tpassed\n' "$1" "$2" "$(($(date +%s) - $2))" >>"$QUORVEL_STEP_TABLE"
  fi
}

# The README's commands run as they stand, so they are read from the README.
mapfile -t commands < <(sed -n '/^```sh$/,/^```$/p' "$repo/README.md" | sed -n '2,3p' | sed 's/ *#.*//')
first=${commands[0]:?README has no first command}
test_command=${commands[1]:?README has no test command}
echo "first command: $first"
echo "test command:  $test_command"

started=$SECONDS
begun=$(date +%s)
# The root gets this machine's own package sources.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -s "$file" ]; then sources+=("$file"); fi
done
mmdebstrap --quiet --variant=apt bookworm "$root" "${sources[@]}"
echo "fresh root made in $((SECONDS - started)) s ($(du -sh "$root" | cut -f1))"
part "  fresh root: mmdebstrap" "$begun"

bind() {
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
}
# The root is a mount point of its own, as a machine's root is: `ip netns
# exec` makes it a slave mount, which a plain folder cannot be.
mount --bind "$root" "$root"
mounts+=("$root")
bind /proc /proc
bind /sys /sys
bind /dev /dev
bind /dev/pts /dev/pts
# The downloaded .deb files are shared with this machine's cache: what is
# installed in the root is still decided by the root's own apt.
bind /var/cache/apt/archives /var/cache/apt/archives
mount -t tmpfs tmpfs "$root/run"
mounts+=("$root/run")
mount -t tmpfs tmpfs "$root/tmp"
mounts+=("$root/tmp")
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# What the installer writes on every Debian machine and a bare root lacks:
# `ip netns exec` can lay a namespace's own hosts file only over an existing one.
[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
[ -e "$root/etc/nsswitch.conf" ] || [ ! -e "$root/usr/share/libc-bin/nsswitch.conf" ] ||
  cp "$root/usr/share/libc-bin/nsswitch.conf" "$root/etc/nsswitch.conf"

git clone --quiet --no-local "$repo" "$root/root/quorvel"
# A newcomer's environment: nothing of this one but CI's own settings.
newcomer=(chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin
  LANG=C.UTF-8 TERM=dumb ${CI:+CI=$CI} ${QUORVEL_REQUIRE_ALL:+QUORVEL_REQUIRE_ALL=$QUORVEL_REQUIRE_ALL})
in_root() { "${newcomer[@]}" bash -c "cd /root/quorvel && $1"; }

# The servers the test tools bring must stay disabled, and no process may be
# left running in the root once a command has finished.
servers=(nginx haproxy miniupnpd)
enabled_servers() {
  local server
  for server in "${servers[@]}"; do
    if ls "$root"/etc/systemd/system/*.wants/"$server.service" "$root"/etc/rc[2-5].d/S??"$server" \
      >/dev/null 2>&1; then echo "$server enabled"; fi
  done
}
processes_in_root() {
  local pid
  for pid in /proc/[0-9]*; do
    if [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ]; then
      echo "${pid#/proc/} $(tr '\0' ' ' <"$pid/cmdline" 2>/dev/null)"
    fi
  done
}
check_nothing_left() {
  local added running
  added=$(enabled_servers)
  # A Wine server lingers a few seconds after its last program by design.
  for _ in $(seq 100); do
    running=$(processes_in_root)
    [ -n "$running" ] || break
    sleep 0.1
  done
  if [ -n "$added" ] || [ -n "$running" ]; then
    echo "FAIL: $1 left services enabled or running:" >&2
    echo "$added$running" >&2
    exit 1
  fi
  echo "$1 left no service enabled or running"
}

if [[ " $steps " == *" first "* ]]; then
  echo "== fresh root: $first"
  started=$SECONDS
  begun=$(date +%s)
  log=$work/first.log
  in_root "$first" | tee "$log"
  last=$(grep -v '^[[:space:]]*$' "$log" | tail -1)
  if [ "$last" != "All is configured properly" ]; then
    echo "FAIL: the first command ended with '$last', not 'All is configured properly'" >&2
    exit 1
  fi
  check_nothing_left "the first command"
  echo "== first command passed in $((SECONDS - started)) s"
  part "  fresh root: $first" "$begun"
fi

if [[ " $steps " == *" test "* ]]; then
  echo "== fresh root: $test_command"
  started=$SECONDS
  begun=$(date +%s)
  # As a newcomer runs it: the Windows build fetches libminiupnpc's source
  # package, so the command needs the package registry.
  in_root "$test_command"
  check_nothing_left "the test command"
  echo "== test command passed in $((SECONDS - started)) s"
  part "  fresh root: $test_command" "$begun"
fi

if [ -n "${QUORVEL_FRESH_AFTER:-}" ]; then
  echo "== fresh root: $QUORVEL_FRESH_AFTER"
  begun=$(date +%s)
  in_root "$QUORVEL_FRESH_AFTER"
  part "  fresh root: $QUORVEL_FRESH_AFTER" "$begun"
fi
