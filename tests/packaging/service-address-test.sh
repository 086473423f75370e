#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release scripts' refusal of unreachable service addresses, case by case.
set -uo pipefail
check=$(dirname "$0")/../../scripts/check-service-address.sh
failed=0
expect() {  # expect accepted|refused ARGUMENTS...
  local want=$1 got
  shift
  if "$check" "$@" 2>/dev/null; then got=accepted; else got=refused; fi
  if [ "$got" != "$want" ]; then echo "FAIL: $* was $got, want $want"; failed=1; fi
}
for address in checks.quorvel.org checks.quorvel.org:8080 203.0.113.7 203.0.113.7:80 \
               example.org example.com:80 127.example.org 128.0.0.1; do
  expect accepted "$address"
done
for address in 127.0.0.1 127.0.0.1:18014 127.8.0.14 localhost LOCALHOST:80 svc.localhost \
               ::1 '[::1]:80' quorvel-service.example quorvel-service.example. \
               Checks.Example:8014 example ''; do
  expect refused "$address"
done
for address in 127.0.0.1:18014 quorvel-service.example; do
  expect accepted --test-build "$address"
done
[ "$failed" = 0 ] && echo "service address checks passed"
exit "$failed"
