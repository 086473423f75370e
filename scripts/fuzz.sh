#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang (ASan+UBSan) and fuzzes each of
# them on a copy of its corpus in fuzz/corpus/TARGET/, two targets at a time
# (one a core), each for the given number of seconds split between the
# targets (default 120). With --grow, inputs that reach new code are merged
# back into the repository's corpus.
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
targets=(http_reply port_control_reply proxy_header forwarded_client request_route stun_answer)
each=$((seconds / ${#targets[@]}))
if [ "$each" -lt 1 ]; then each=1; fi
cmake --preset fuzz
cmake --build --preset fuzz --target "${targets[@]/%/_fuzzer}"
mkdir -p build-fuzz/artifacts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fuzz() {
  local target=$1
  mkdir "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target"/
  build-fuzz/bin/"$target"_fuzzer -max_total_time="$each" -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" "$work/$target" \
    >"$work/$target.log" 2>&1
}
# Each target's output is shown whole once it ends, so two never interleave.
running=()
finish() {
  local target=${running[0]} status=0
  wait "${pids[0]}" || status=$?
  echo "== $target: $each s"
  cat "$work/$target.log"
  if [ "$status" != 0 ]; then
    echo "fuzz.sh: $target failed (exit status $status)" >&2
    exit 1
  fi
  running=("${running[@]:1}")
  pids=("${pids[@]:1}")
}
pids=()
for target in "${targets[@]}"; do
  if [ ${#running[@]} = 2 ]; then finish; fi
  fuzz "$target" &
  running+=("$target")
  pids+=($!)
done
while [ ${#running[@]} -gt 0 ]; do finish; done
if [ "$grow" = 1 ]; then
  for target in "${targets[@]}"; do
    build-fuzz/bin/"$target"_fuzzer -merge=1 fuzz/corpus/"$target" "$work/$target"
  done
fi
