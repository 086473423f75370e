#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Says which version a commit releases, or why it releases none. A release
# comes from a commit tagged vVERSION, where VERSION is the project's version
# in CMakeLists.txt, the newest section of CHANGELOG.md (with no "Unreleased"
# section above it) and the newest entry of the Debian changelog. Prints
# VERSION and exits 0 when all agree; otherwise prints what is wrong on
# standard error and exits 1. With --test-build it never fails: it prints
# VERSION+git.HASH for a commit that is not such a release.
# Usage: scripts/release-version.sh [--test-build] [COMMIT]   (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
test_build=0
if [ "${1:-}" = --test-build ]; then test_build=1; shift; fi
commit=$(git rev-parse "${1:-HEAD}^{commit}")
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "release-version.sh: no project version in CMakeLists.txt" >&2; exit 1; }

problems=()
# (Whole outputs are read: an early end of a pipe would fail it under pipefail.)
if [[ $'\n'$(git tag --points-at "$commit")$'\n' != *$'\n'"v$version"$'\n'* ]]; then
  problems+=("the commit carries no tag v$version")
fi
newest_section=$(git show "$commit:CHANGELOG.md" | sed -n 's/^## \([^ ]*\).*/\1/p' | sed -n 1p)
if [ "$newest_section" != "$version" ]; then
  problems+=("CHANGELOG.md's newest section is '$newest_section', not $version")
fi
debian_version=$(git show "$commit:packaging/debian/changelog" | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
if [ "${debian_version%-*}" != "$version" ]; then
  problems+=("the Debian changelog's newest entry is $debian_version, not $version-N")
fi

if [ ${#problems[@]} = 0 ]; then
  echo "$version"
elif [ "$test_build" = 1 ]; then
  echo "$version+git.$(git rev-parse --short=12 "$commit")"
else
  echo "release-version.sh: commit ${commit:0:12} is no release of $version:" >&2
  printf '  - %s\n' "${problems[@]}" >&2
  exit 1
fi
