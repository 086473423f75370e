#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# quorvel-check.exe under Wine with TCP connections refused by the kernel:
# Wine's sockets live in its wineserver, so the rule must be in force before
# that server starts. The test keeps a prefix of its own whose wineserver is
# stopped first, then starts Wine (and so a fresh wineserver) under the rule.
# Usage: firewall-test.sh BIN_DIR PREFIX_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$1 prefix=$2
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1 || true
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
WINEPREFIX=$prefix wineserver -w

set +e
printed=$("$root/scripts/deny-tcp-connect.py" "$root/scripts/wine-run.sh" "$prefix" \
  "$bin/quorvel-check.exe" --json --service 127.0.0.1:1 2>&1)
status=$?
set -e
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
if [ $status = 77 ]; then exit 77; fi

expected='{"rows":["Website: Socket Error # 10013","Access denied.",""],"status":"Your firewall blocks this App !"}'
if [ $status != 3 ] || [ "$printed" != "$expected" ]; then
  echo "exit status $status (expected 3), printed:"
  echo "$printed"
  exit 1
fi
echo "refused connection gives the firewall text and exit status 3"
