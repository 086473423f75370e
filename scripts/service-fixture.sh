#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts or stops a quorvel-service beside tests that cannot start it
# themselves (the Windows tests under Wine). The state folder receives the
# service's port, its arguments (one a line), its pid and its log.
# Usage: service-fixture.sh start STATE_DIR SERVICE_BINARY ARGUMENTS...
#        service-fixture.sh stop STATE_DIR
set -euo pipefail
action=$1 state=$2
shift 2
case $action in
  start)
    binary=$1
    shift
    rm -rf "$state" && mkdir -p "$state"
    # Health and metrics on a free port, so that fixtures never collide; loopback
    # stands for the internet, as in tests/support/posix/ServiceProcess.cpp.
    setsid "$binary" "$@" --metrics-listen 127.0.0.1:0 --allow-network 127.0.0.0/8 \
      --allow-network ::1/128 </dev/null >/dev/null 2>"$state/log" &
    echo $! >"$state/pid"
    for _ in $(seq 100); do
      if port=$(grep -m1 -o 'listening on .*' "$state/log" | sed 's/.*://'); [ -n "$port" ]; then
        printf '%s\n' "$@" >"$state/arguments"
        echo "$port" >"$state/port"
        exit 0
      fi
      sleep 0.1
    done
    echo "the service did not start:" >&2
    cat "$state/log" >&2
    exit 1
    ;;
  stop)
    if [ -f "$state/pid" ]; then kill "$(cat "$state/pid")" 2>/dev/null || true; fi
    ;;
esac
