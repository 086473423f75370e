#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts the packaged quorvel-service unit for real, under systemd and with
# every sandbox setting of the unit, inside a podman container that runs
# systemd as its first process and has no network but its own. One request
# from a client namespace must bring its datagram back. Then the package is
# upgraded to a rebuilt higher version: the maintainer scripts' upgrade path
# must keep the service enabled, restart it on the new program and still
# answer.
# Needs root and podman; the base image is made once from a fresh Debian root
# (--base-image makes only that, for CI to make it ahead).
# Usage: tests/packaging/unit-test.sh quorvel-service_VERSION_ARCH.deb | --base-image
set -euo pipefail
image=localhost/quorvel-systemd-base:bookworm-2
podman=(podman --runtime runc --cgroup-manager=cgroupfs)
passed=0 failed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

if ! "${podman[@]}" image exists "$image"; then
  sources=()
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ -s "$file" ]; then sources+=("$file"); fi
  done
  mmdebstrap --quiet --variant=apt --include=systemd,systemd-sysv,python3-minimal,iproute2 bookworm - \
    "${sources[@]}" | "${podman[@]}" import --change 'CMD ["/sbin/init"]' - "$image" >/dev/null
fi
if [ "${1:-}" = --base-image ]; then exit 0; fi
deb=$(realpath "${1:?usage: unit-test.sh quorvel-service_VERSION_ARCH.deb}")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
name=quorvel-unit-test-$$
cleanup() {
  "${podman[@]}" rm -f -t 0 "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The same package, one version higher, as a later release would be.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$work/next"
next_version="$version+unittest1"
sed -i "s/^Version: .*/Version: $next_version/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" >/dev/null
cp "$deb" "$work/this.deb"

# systemd needs the privileges it would have on a host to build the unit's
# sandbox (mount and user namespaces, seccomp, capability sets).
"${podman[@]}" run -d --name "$name" --privileged --systemd=always --network none \
  --ulimit "nofile=$(ulimit -Hn):$(ulimit -Hn)" --ulimit nproc=4096:4096 \
  -v "$work:/packages:ro" -v "$here/unit-request.py:/usr/local/bin/unit-request:ro" \
  "$image" >/dev/null
in_box() { "${podman[@]}" exec "$name" "$@"; }

# The client sits in a namespace of its own behind a veth pair, with an
# address the service treats as any client on the internet: the host's own
# addresses and loopback never get a datagram.
client() { in_box ip netns exec client "$@"; }
# systemd is up once it answers and has finished starting.
for _ in $(seq 300); do
  state=$(in_box systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.1
done
echo "systemd in the container: $state"
in_box ip netns add client
in_box ip link add host0 type veth peer name client0 netns client
in_box ip addr add 11.1.0.1/24 dev host0
in_box ip link set host0 up
client ip addr add 11.1.0.2/24 dev client0
client ip link set client0 up
client ip link set lo up

in_box env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /packages/this.deb >/dev/null
if [ "$(in_box systemctl is-enabled quorvel-service 2>/dev/null || true)" = disabled ]; then
  pass "the unit is installed disabled"
else
  fail "the unit is not installed disabled"
fi

in_box systemctl enable --now quorvel-service >/dev/null 2>&1
if client unit-request 11.1.0.1 80; then
  pass "the unit answers a request and its datagram arrives, under the unit's sandbox"
else
  fail "no datagram from the unit"
  in_box journalctl -u quorvel-service --no-pager -n 20 >&2 || true
fi
first_pid=$(in_box systemctl show -p MainPID --value quorvel-service)

in_box env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /packages/next.deb >/dev/null
installed=$(in_box dpkg-query -W -f '${Version}' quorvel-service)
second_pid=$(in_box systemctl show -p MainPID --value quorvel-service)
if [ "$installed" = "$next_version" ] && [ "$(in_box systemctl is-enabled quorvel-service)" = enabled ] &&
  [ "$second_pid" != 0 ] && [ "$second_pid" != "$first_pid" ]; then
  pass "the upgrade to $next_version keeps the unit enabled and restarts it"
else
  fail "after the upgrade: version $installed, pid $first_pid -> $second_pid"
fi
if client unit-request 11.1.0.1 80; then
  pass "the upgraded unit answers"
else
  fail "no datagram from the upgraded unit"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
