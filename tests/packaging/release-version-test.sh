#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/release-version.sh on commits made for it in a throw-away clone:
# only a commit tagged with the version that CMakeLists.txt, CHANGELOG.md and
# the Debian changelog all name is a release; release.sh refuses any other
# before it builds anything, and a test build of it says VERSION+git.HASH.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone --quiet --no-local "$root" "$clone/q"
cd "$clone/q"
git config user.email ci@quorvel.example
git config user.name "Quorvel CI"
git tag -l | xargs -r git tag -d >/dev/null
version=$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
passed=0 failed=0
expect() {  # expect WANT DESCRIPTION COMMAND...: WANT is "refused" or the printed version
  local want=$1 what=$2 got
  shift 2
  got=$("$@" 2>/dev/null) || got=refused
  if [ "$got" = "$want" ]; then
    echo "ok: $what: $got"
    passed=$((passed + 1))
  else
    echo "FAIL: $what: got '$got', want '$want'" >&2
    failed=$((failed + 1))
  fi
}
commit() { git commit --quiet --allow-empty -am "$1"; }

# A changelog whose newest section is this version, and a Debian entry for it.
sed -i '/^## Unreleased/,/^## /{/^## /!d};/^## Unreleased/d' CHANGELOG.md
sed -i "0,/^## /s/^## .*/## $version (2026-12-17)/" CHANGELOG.md
sed -i "1s/^\([^ ]*\) ([^)]*)/\1 ($version-1)/" packaging/debian/changelog
commit "Release $version"
hash=$(git rev-parse --short=12 HEAD)
expect refused "untagged" scripts/release-version.sh
expect "$version+git.$hash" "untagged, as a test build" scripts/release-version.sh --test-build
git tag "v$version"
expect "$version" "tagged v$version" scripts/release-version.sh
expect "$version" "tagged, as a test build" scripts/release-version.sh --test-build
# A release of it stops at once without a trusted time stamp for its
# signatures, or without the key that signs SHA256SUMS.
refuses() {  # refuses WHAT MESSAGE [VARIABLE=VALUE...]
  local what=$1 message=$2 status=0 out
  shift 2
  out=$(env "$@" scripts/release.sh checks.quorvel.org "$clone/out" 2>&1) || status=$?
  if [ "$status" = 2 ] && [[ $out == *"$message"* ]] && [ ! -e "$clone/out/SHA256SUMS" ]; then
    echo "ok: release.sh refuses $what: exit 2"
    passed=$((passed + 1))
  else
    echo "FAIL: release.sh $what: exit $status: $out" >&2
    failed=$((failed + 1))
  fi
}
signing=(QUORVEL_SIGN_CERT=/nonexistent/cert.pem QUORVEL_SIGN_KEY=/nonexistent/key.pem)
refuses "a release without a time stamp" "time-stamped" "${signing[@]}" QUORVEL_SIGN_TIMESTAMP_URL=
refuses "a release without the key for SHA256SUMS" "signs SHA256SUMS" "${signing[@]}" \
  QUORVEL_SIGN_TIMESTAMP_URL=http://timestamp.quorvel.example QUORVEL_SUMS_GPG_KEY=
git tag -d "v$version" >/dev/null && git tag "v$version.1"
expect refused "tagged with another version" scripts/release-version.sh
git tag -d "v$version.1" >/dev/null

printf '# Changes\n\n## Unreleased\n\n- more\n\n' | cat - <(tail -n +3 CHANGELOG.md) >changelog && mv changelog CHANGELOG.md
commit "Unreleased work"
git tag "v$version"
expect refused "tagged, with an Unreleased section" scripts/release-version.sh
git tag -d "v$version" >/dev/null
git checkout --quiet HEAD~1 -- CHANGELOG.md
sed -i "1s/^\([^ ]*\) ([^)]*)/\1 ($version.9-1)/" packaging/debian/changelog
commit "Debian changelog ahead"
git tag "v$version"
expect refused "tagged, the Debian changelog names another version" scripts/release-version.sh

# release.sh stops on it at once: before the service address, the signature
# or any build.
refuses "a commit that is no release" "no release of $version"
echo "release-version-test: $passed passed, $failed failed"
[ "$failed" = 0 ]
