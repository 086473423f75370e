#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang (ASan+UBSan) and fuzzes each of
# them in turn, the given number of seconds split between them (default 120),
# each on a copy of its corpus in fuzz/corpus/TARGET/. With --grow, inputs
# that reach new code are merged back into the repository's corpus.
# A failing input is kept as build-fuzz/artifacts/TARGET-crash-*.
# Usage: scripts/fuzz.sh [--grow] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
grow=0
if [ "${1:-}" = --grow ]; then
  grow=1
  shift
fi
seconds=${1:-120}
targets=(http_reply port_control_reply proxy_header forwarded_client request_route)
each=$((seconds / ${#targets[@]}))
if [ "$each" -lt 1 ]; then each=1; fi
cmake --preset fuzz
cmake --build --preset fuzz --target "${targets[@]/%/_fuzzer}"
mkdir -p build-fuzz/artifacts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  echo "== $target: $each s"
  mkdir "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target"/
  build-fuzz/bin/"$target"_fuzzer -max_total_time="$each" -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" "$work/$target"
  if [ "$grow" = 1 ]; then
    build-fuzz/bin/"$target"_fuzzer -merge=1 fuzz/corpus/"$target" "$work/$target"
  fi
done
