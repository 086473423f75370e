#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds deploy/Containerfile with podman from this repository, runs the image
# as it would run in production (read-only root, no capabilities, its own
# non-root user) and checks that a request brings its datagram back and that
# /healthz answers. The image comes from tests/deploy/build-image.sh, without
# a registry. Needs root, podman and mmdebstrap.
# Usage: tests/deploy/container-test.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
podman=(podman --runtime runc --cgroup-manager=cgroupfs)
tag=localhost/quorvel-service:test
passed=0 failed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

"$repo/tests/deploy/build-image.sh" "$tag"

name=quorvel-container-test-$$
work=$(mktemp -d)
cleanup() {
  "${podman[@]}" rm -f -t 0 "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# No shell in any place a program could look for one.
shells=$("${podman[@]}" create "$tag" >"$work/id" && "${podman[@]}" export "$(cat "$work/id")" |
  tar -t | grep -E '^(usr/)?(s?bin)/(ba|da)?sh$' || true)
"${podman[@]}" rm -f "$(cat "$work/id")" >/dev/null
if [ -n "$shells" ]; then fail "the runtime image has a shell: $shells"; else pass "the runtime image has no shell"; fi

# Every library the image carries comes with its package's licence, as the
# program does with Quorvel's and Boost's.
"${podman[@]}" create "$tag" >"$work/id" && "${podman[@]}" export "$(cat "$work/id")" | tar -t >"$work/files"
"${podman[@]}" rm -f "$(cat "$work/id")" >/dev/null
missing=
while read -r library; do
  package=$({ dpkg -S "/$library" 2>/dev/null || dpkg -S "/usr/$library"; } | cut -d: -f1 | head -1)
  grep -qx "usr/share/doc/$package/copyright" "$work/files" || missing+=" $library ($package)"
done < <(grep -E '\.so(\.[0-9]+)*$' "$work/files")
for licence in usr/share/doc/quorvel-service/LICENSE usr/share/doc/quorvel-service/LICENSE.boost; do
  grep -qx "$licence" "$work/files" || missing+=" $licence"
done
if [ -z "$missing" ]; then
  pass "the image carries the licence of each library in it: $(grep -c '/copyright$' "$work/files") copyright files"
else
  fail "the image lacks licences:$missing"
fi

# The host's loopback, allowed as a client network for this test: the test's
# client and the datagram stay on it.
port=$((20000 + RANDOM % 20000))
"${podman[@]}" run -d --name "$name" --network host --read-only --cap-drop all \
  --security-opt no-new-privileges \
  --ulimit "nofile=$(ulimit -Hn):$(ulimit -Hn)" --ulimit nproc=4096:4096 \
  "$tag" --listen "127.0.0.1:$port" --metrics-listen "127.0.0.1:$((port + 1))" \
  --allow-network 127.0.0.0/8 >/dev/null
licence=$("${podman[@]}" image inspect -f '{{index .Labels "org.opencontainers.image.licenses"}}' "$tag")
[ "$licence" = Apache-2.0 ] && pass "the image is labelled with its licence" ||
  fail "OCI label org.opencontainers.image.licenses: '$licence'"
user=$("${podman[@]}" inspect -f '{{.Config.User}}' "$name")
case $user in "" | root | 0 | 0:*) fail "the image runs as root ($user)" ;; *) pass "the image runs as $user" ;; esac

if python3 "$repo/tests/packaging/unit-request.py" 127.0.0.1 "$port"; then
  pass "the container answers a request and its datagram arrives"
else
  fail "no datagram from the container"
  "${podman[@]}" logs "$name" >&2 || true
fi
health=$(python3 - "$((port + 1))" <<'EOF'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    print(s.recv(4096).split(b"\r\n")[0].decode())
EOF
)
if [[ $health == *" 200 "* ]]; then pass "/healthz: $health"; else fail "/healthz: $health"; fi

# The README's own line, as written: the image by the name the README builds
# it under, on the host's network. From loopback a request is refused (403):
# the service sends only to a client's own address, and loopback is none.
readme_line=$(grep -m1 '^ *podman run .*--network host' "$repo/README.md" | sed 's/^ *podman //')
readme_name=$(sed -n 's/.*--name \([^ ]*\).*/\1/p' <<<"$readme_line")
"${podman[@]}" tag "$tag" localhost/quorvel-service:latest
"${podman[@]}" rm -f -t 0 "$readme_name" >/dev/null 2>&1 || true
read -r -a readme_arguments <<<"$readme_line"
if "${podman[@]}" "${readme_arguments[@]}" >/dev/null 2>"$work/readme-run.log"; then
  answers=$(python3 - <<'EOF'
import socket, time
def first_line(port, path):
    for _ in range(50):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                return s.recv(4096).split(b"\r\n")[0].decode()
        except OSError:
            time.sleep(0.1)
    return "no answer"
print(first_line(9814, "/healthz"), "|", first_line(8080, "/cgi-bin/brennix.cgi?u=sendudp=8014"))
EOF
)
  [[ $answers == *" 200 "*"|"*" 403 "* ]] && pass "the README's podman run line: $answers" ||
    fail "the README's podman run line: $answers"
else
  fail "the README's podman run line did not start: $(cat "$work/readme-run.log")"
fi
"${podman[@]}" rm -f -t 0 "$readme_name" >/dev/null 2>&1 || true
"${podman[@]}" untag "$tag" localhost/quorvel-service:latest >/dev/null 2>&1 || true

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
