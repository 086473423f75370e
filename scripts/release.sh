#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes a release of the checked-out commit into OUTDIR: the source tarball,
# both Debian packages, the Windows zips and installers for x86_64 and i686,
# SHA256SUMS and the release notes from CHANGELOG.md. Everything is built
# from the commit itself (git archive), never from the work tree, and comes
# out byte for byte the same on every run: SOURCE_DATE_EPOCH is the commit's
# time.
# The Windows programs and installers are signed (scripts/sign-windows.sh:
# QUORVEL_SIGN_CERT, QUORVEL_SIGN_KEY and, for a key with a password,
# QUORVEL_SIGN_PASSWORD_FILE), with a trusted time stamp
# (QUORVEL_SIGN_TIMESTAMP_URL); SHA256SUMS is signed with OpenPGP
# (QUORVEL_SUMS_GPG_KEY). A release refuses to go without any of them
# and refuses a service address on loopback or under .example; --test-build
# allows both, for CI and trials.
# A release comes from a commit tagged with its version, which CMakeLists.txt,
# CHANGELOG.md and the Debian changelog all name (scripts/release-version.sh);
# a test build of any other commit says so in its artefacts' names and notes:
# VERSION+git.HASH.
# Usage: scripts/release.sh [--test-build] SERVICE OUTDIR
set -euo pipefail
# The artefacts take nothing from the caller's environment: file modes, time
# zone and language are the release's own.
umask 022
export TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: release.sh [--test-build] SERVICE OUTDIR" >&2; exit 2; }
test_build=()
arguments=()
for argument in "$@"; do
  case $argument in
    --test-build) test_build=(--test-build) ;;
    -*) usage ;;
    *) arguments+=("$argument") ;;
  esac
done
[ ${#arguments[@]} = 2 ] || usage
service=${arguments[0]} out=${arguments[1]}
# The caller's folder, not the repository, is where a relative OUTDIR lies.
out=$(realpath -m -- "$out")
label=$("$root/scripts/release-version.sh" "${test_build[@]}") || exit 2
"$root/scripts/check-service-address.sh" "${test_build[@]}" "$service"
if [ ${#test_build[@]} = 0 ] && { [ -z "${QUORVEL_SIGN_CERT:-}" ] || [ -z "${QUORVEL_SIGN_KEY:-}" ]; }; then
  echo "release.sh: a release is signed: set QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY (or --test-build)" >&2
  exit 2
fi
# A signature without a trusted time stamp dies with its certificate.
if [ -z "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ]; then
  if [ ${#test_build[@]} = 0 ]; then
    echo "release.sh: a release's signatures are time-stamped: set QUORVEL_SIGN_TIMESTAMP_URL (or --test-build)" >&2
    exit 2
  fi
  echo "release.sh: no QUORVEL_SIGN_TIMESTAMP_URL: this test build's signatures are unstamped" >&2
fi
# SHA256SUMS is signed (OpenPGP, detached) with the key QUORVEL_SUMS_GPG_KEY
# names in the caller's GnuPG keyring (GNUPGHOME).
if [ ${#test_build[@]} = 0 ] && [ -z "${QUORVEL_SUMS_GPG_KEY:-}" ]; then
  echo "release.sh: a release signs SHA256SUMS: set QUORVEL_SUMS_GPG_KEY (or --test-build)" >&2
  exit 2
fi
cd "$root"
# The artefacts come from the commit either way; a release from a tree with
# changes would not be what the tree shows.
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  if [ ${#test_build[@]} = 0 ]; then
    echo "release.sh: the work tree has changes; a release is made from a clean tree" >&2
    git status --short >&2
    exit 2
  fi
  echo "release.sh: the work tree has changes; this test build is of commit $(git rev-parse --short HEAD)" >&2
fi
if [ "${QUORVEL_SKIP_DEPS:-0}" != 1 ]; then scripts/install-deps.sh package; fi
export QUORVEL_SKIP_DEPS=1

commit=$(git rev-parse HEAD)
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "release.sh: no project version in CMakeLists.txt" >&2; exit 1; }
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
mkdir -p "$out"
work=$out/work
rm -rf "$work"
mkdir "$work"
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }

step "Source tarball of $commit"
tarball=quorvel-$label.tar.gz
# git archive stamps every entry with the commit's time; gzip -n adds none.
# libminiupnpc's pinned Debian source goes in too, so that the tarball
# builds its Windows programs offline.
"$root/scripts/fetch-miniupnpc-source.sh" "$work/miniupnpc" >/dev/null
vendored=()
for file in "$work"/miniupnpc/*; do vendored+=("--add-file=$file"); done
git archive --format=tar --prefix="quorvel-$label/third_party/miniupnpc/" "${vendored[@]}" \
  --prefix="quorvel-$label/" "$commit" | gzip -9n >"$out/$tarball"
tar -xzf "$out/$tarball" -C "$work"
src=$work/quorvel-$label
# What this run makes, and nothing else that OUTDIR may hold, goes into SHA256SUMS.
artefacts=("$tarball")

step "Debian packages"
# Build output goes to a log, shown when a step fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "release.sh: failed: $*" >&2; exit 1; }
}
logged "$work/linux.log" "$src/scripts/build-packages.sh" "$work/build-linux" "-DQUORVEL_SERVICE=$service"
mapfile -t debs < <(grep '\.deb$' "$work/linux.log")
[ ${#debs[@]} = 2 ] || { echo "release.sh: expected 2 Debian packages, got ${debs[*]}" >&2; exit 1; }
cp "${debs[@]}" "$out/"
for deb in "${debs[@]}"; do artefacts+=("${deb##*/}"); done

for arch in x86_64 i686; do
  step "Windows $arch"
  # No tests, so no Linux service to run them against.
  logged "$work/windows-$arch.log" "$src/scripts/build-windows.sh" "$arch" "$work/build-windows-$arch" \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_NATIVE_SERVICE= "-DQUORVEL_SERVICE=$service"
  QUORVEL_RELEASE_LABEL=$label logged "$work/package-$arch.log" "$src/scripts/package-windows.sh" "${test_build[@]}" \
    "$work/build-windows-$arch" "$out"
  for made in $(grep -E '\.(zip|msi)$' "$work/package-$arch.log"); do artefacts+=("${made##*/}"); done
done

step "Bill of materials (SPDX)"
# What each artefact carries of others' work, found in its programs; stops
# when packaging/components.json or an artefact's notices fall short of it.
sbom=quorvel-$label.spdx.json
(cd "$out" && "$src/scripts/sbom.py" spdx "$sbom" "$label" "${artefacts[@]}")
artefacts+=("$sbom")

step "Release notes and SHA256SUMS"
# The changelog's section for this version, up to the next one; a test build
# has the newest section, whatever its name, and says what it is.
{
  if [ "$label" = "$version" ]; then
    echo "# Quorvel $version"
    sed -n "/^## $version /,/^## /{/^## /d;p}" "$src/CHANGELOG.md"
  else
    echo "# Quorvel $label: a test build of commit $commit, not a release"
    if [ -z "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ]; then
      echo
      echo "Its signatures carry no trusted time stamp: they are void once the certificate expires."
    fi
    awk '/^## /{n++} n==1 && !/^## /' "$src/CHANGELOG.md"
  fi
} >"$out/RELEASE-NOTES.md"
artefacts+=(RELEASE-NOTES.md)
rm -rf "$work"
(cd "$out" && printf '%s\n' "${artefacts[@]}" | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
rm -f "$out/SHA256SUMS.asc"
if [ -n "${QUORVEL_SUMS_GPG_KEY:-}" ]; then
  gpg --batch --yes --local-user "$QUORVEL_SUMS_GPG_KEY" --armor --detach-sign \
    -o "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
fi
step "Release $label of $commit in $out"
ls -l "$out"
