#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for the
# given number of seconds (default 60) on a copy of its seed corpus
# (fuzz/corpus/<target>/). Names after the seconds pick targets.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_reply_fuzzer port_control_reply_fuzzer)
cmake --preset fuzz
cmake --build --preset fuzz --target "${targets[@]}"
for target in "${targets[@]}"; do
  corpus=$(mktemp -d)
  cp "fuzz/corpus/$target"/* "$corpus"/
  build-fuzz/bin/"$target" -max_total_time="$seconds" -rss_limit_mb=1024 \
    -print_final_stats=1 "$corpus"
  rm -rf "$corpus"
done
