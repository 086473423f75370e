#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Refuses a service address that no user of a release could reach: loopback
# (127.0.0.0/8, localhost, ::1) or a name under the reserved .example domain,
# the default until a real deployment exists. Test builds say so with
# --test-build and may use either.
# Usage: scripts/check-service-address.sh [--test-build] HOST[:PORT]
set -euo pipefail
if [ "${1:-}" = --test-build ]; then exit 0; fi
address=${1:?usage: check-service-address.sh [--test-build] HOST[:PORT]}
host=${address,,}
case $host in
  \[*\]*) host=${host%%]*}; host=${host#[} ;;  # [v6]:port
  *:*:*) ;;                                    # a bare IPv6 literal keeps its colons
  *) host=${host%%:*} ;;
esac
host=${host%.}
refuse() {
  echo "service address '$address' $1: a release must name a reachable service (or say --test-build)" >&2
  exit 1
}
case $host in
  "") refuse "names no host" ;;
  localhost | *.localhost | ::1 | 0:0:0:0:0:0:0:1) refuse "is loopback" ;;
  example | *.example) refuse "is under the reserved .example domain" ;;
esac
if [[ $host =~ ^127(\.[0-9]+){3}$ ]]; then refuse "is loopback"; fi
