#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Quorvel against the bundled test service on loopback, starts that
# service and opens the window. Without a display it runs the window in a
# virtual display, presses Check, saves a screenshot and prints the outcome.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then scripts/install-deps.sh; fi
port=${QUORVEL_DEMO_PORT:-18014}
# One compile a handful of files (a unity build): the demo is built once.
cmake -S . -B build-demo -G Ninja -DQUORVEL_SERVICE=127.0.0.1:$port -DCMAKE_UNITY_BUILD=ON \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
# Only what the demo runs: the window and the service.
cmake --build build-demo --target Quorvel quorvel-service
# Loopback is allowed as a target here: the window on this machine is the client.
build-demo/bin/quorvel-service --listen 127.0.0.1:$port --metrics-listen none \
  --allow-network 127.0.0.0/8 2>build-demo/service.log &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
# The service logs its listening address once it accepts connections.
until grep -q "listening on" build-demo/service.log; do
  kill -0 $service 2>/dev/null || { cat build-demo/service.log >&2; exit 1; }
  sleep 0.05
done
if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != --headless ]; then
  build-demo/bin/Quorvel
else
  scripts/window-smoke.sh build-demo/bin/Quorvel build-demo/quorvel-window.png
fi
