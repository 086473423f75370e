#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer target with clang (ASan+UBSan) and runs it for the
# given number of seconds (default 60) on a copy of the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz
cmake --build --preset fuzz --target http_reply_fuzzer
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus"/
build-fuzz/bin/http_reply_fuzzer -max_total_time="$seconds" -rss_limit_mb=1024 \
  -print_final_stats=1 "$corpus"
