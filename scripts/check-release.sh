#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# CI's check of the release: scripts/release.sh run twice as a test build, side
# by side, signed with a throw-away certificate made here; the second run in
# another place and under another umask, time zone and language than the
# first; then
#   - every artefact of the two runs compared byte for byte;
#   - the packaged Linux programs hardened (hardening-check);
#   - lintian on both Debian packages: no error, warning or info tag that
#     has no override;
#   - the signatures of the programs (in the zips and installers) and of the
#     installers verified against that certificate;
#   - the x86_64 installer installed, run and uninstalled under Wine, and
#     replaced by a next version; the i686 one is checked as a file (this
#     kernel runs no 32-bit code).
# Usage: scripts/check-release.sh [WORK_DIR]   (default build-release-check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-release-check}
service=quorvel-service.example
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)"; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

step "Throw-away signing certificate"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Quorvel CI test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/test-key.pem" -out "$work/test-cert.pem" \
  2>/dev/null
export QUORVEL_SIGN_CERT=$work/test-cert.pem QUORVEL_SIGN_KEY=$work/test-key.pem
step "Throw-away OpenPGP key for SHA256SUMS"
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "Quorvel CI test <ci@quorvel.example>" rsa3072 sign 2d \
  2>/dev/null
QUORVEL_SUMS_GPG_KEY=$(gpg --list-secret-keys --with-colons 2>/dev/null | awk -F: '/^fpr/ && !found {print $10; found = 1}')
export QUORVEL_SUMS_GPG_KEY

step "Two releases side by side"
# The second run's output, and so its build trees, lie elsewhere; its clone of
# the repository too, so that even the script's own path differs.
elsewhere=$(mktemp -d /var/tmp/quorvel-release-elsewhere.XXXXXX)
trap 'rm -rf "$elsewhere"' EXIT
git clone --quiet --no-local --no-checkout "$root" "$elsewhere/clone"
git -C "$elsewhere/clone" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"
# A file an earlier run left in OUTDIR is no artefact of this one.
stale=stale-from-an-earlier-run.txt
mkdir -p "$work/first" "$elsewhere/second"
echo stale | tee "$work/first/$stale" >"$elsewhere/second/$stale"
(umask 022 && TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8 \
   nice "$root/scripts/release.sh" --test-build "$service" "$work/first") >"$work/first.log" 2>&1 &
(umask 0002 && TZ=Pacific/Kiritimati LANG=C LC_ALL=C \
   nice "$elsewhere/clone/scripts/release.sh" --test-build "$service" "$elsewhere/second") \
  >"$work/second.log" 2>&1 &
for run in first second; do
  wait -n || { cat "$work/first.log" "$work/second.log"; exit 1; }
done
mv "$elsewhere/second" "$work/second"

step "The two runs, byte for byte"
if grep -q "$stale" "$work/first/SHA256SUMS"; then
  echo "SHA256SUMS lists a file this run did not make" >&2
  exit 1
fi
rm "$work/first/$stale" "$work/second/$stale"
# SHA256SUMS's signature is made at the time of signing, so the two differ;
# each must verify.
for run in first second; do
  gpg --batch --verify "$work/$run/SHA256SUMS.asc" "$work/$run/SHA256SUMS" 2>"$work/gpg.log" ||
    { cat "$work/gpg.log"; echo "the $run run's SHA256SUMS.asc does not verify" >&2; exit 1; }
done
echo "SHA256SUMS.asc of both runs verified"
mv "$work/second/SHA256SUMS.asc" "$work/second-SHA256SUMS.asc"
cp "$work/first/SHA256SUMS.asc" "$work/second/SHA256SUMS.asc"
(cd "$work/first" && ls) >"$work/artefacts"
cat "$work/artefacts"
[ "$(wc -l <"$work/artefacts")" = 11 ] || { echo "expected 11 artefacts" >&2; exit 1; }
# A test build of a commit that is no release says so in its names.
label=$("$root/scripts/release-version.sh" --test-build)
unnamed=$(grep -v -e '\.deb$' -e '^RELEASE-NOTES.md$' -e '^SHA256SUMS' "$work/artefacts" |
  grep -v -F -e "-$label-" -e "-$label." || true)
[ -z "$unnamed" ] || { echo "not named by $label: $unnamed" >&2; exit 1; }
diff -r "$work/first" "$work/second" && echo "identical"

step "The source tarball's libminiupnpc, pinned and there without a network"
mkdir "$work/tarball"
tar -xzf "$work"/first/quorvel-*.tar.gz -C "$work/tarball" --wildcards '*/third_party/miniupnpc/*' \
  '*/scripts/fetch-miniupnpc-source.sh'
unshare --net "$work"/tarball/*/scripts/fetch-miniupnpc-source.sh "$work"/tarball/*/third_party/miniupnpc

step "Bill of materials"
# The SPDX document describes every other artefact by its checksum and names
# the components each carries; an artefact whose notices lack a licence text
# it owes is refused (here a zip without JSON for Modern C++'s).
/usr/bin/python3 - "$work/first" <<'PY'
import glob, hashlib, json, os, sys
out = sys.argv[1]
(document,) = glob.glob(os.path.join(out, "*.spdx.json"))
spdx = json.load(open(document))
described = {p["packageFileName"]: p["checksums"][0]["checksumValue"]
             for p in spdx["packages"] if "packageFileName" in p}
expected = {n for n in os.listdir(out)
            if n != os.path.basename(document) and not n.startswith(("SHA256SUMS", "RELEASE-NOTES"))}
assert set(described) == expected, f"described {sorted(described)}, made {sorted(expected)}"
for name, digest in described.items():
    assert hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest() == digest, name
contains = {}
ids = {p["SPDXID"]: p["name"] for p in spdx["packages"]}
for r in spdx["relationships"]:
    if r["relationshipType"] == "CONTAINS":
        contains.setdefault(ids[r["spdxElementId"]], set()).add(ids[r["relatedSpdxElement"]])
for name, carried in sorted(contains.items()):
    print(f"{name}: {', '.join(sorted(carried))}")
assert any("JSON for Modern C++" in c and "libminiupnpc" in c for n, c in contains.items() if n.endswith(".zip"))
assert any("Boost (Asio, Beast)" in c for n, c in contains.items() if n.endswith(".deb"))
PY
/usr/bin/python3 - "$work"/first/Quorvel-*-x86_64.zip "$work/doctored.zip" <<'PY'
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], "w") as doctored:
    for entry in source.infolist():
        data = source.read(entry)
        if entry.filename.endswith("THIRD-PARTY-NOTICES.txt"):
            data = re.sub(rb"\r\n\r\n\r\n1\. JSON for Modern C\+\+.*?(?=\r\n\r\n\r\n2\.)", b"",
                          data, flags=re.S)
        doctored.writestr(entry, data)
PY
if "$root/scripts/sbom.py" check "$work/doctored.zip" 2>"$work/sbom.log"; then
  echo "a zip whose notices lack a licence text passed" >&2
  exit 1
fi
grep -F "of JSON for Modern C++" "$work/sbom.log"

step "Signatures"
unpacked=$work/unpacked
mkdir -p "$unpacked/zip" "$unpacked/debs"
for zip in "$work"/first/*.zip; do unzip -q -o "$zip" -d "$unpacked/zip"; done
for msi in "$work"/first/*.msi; do
  mkdir -p "$unpacked/${msi##*/}"
  (cd "$unpacked/${msi##*/}" && msiextract "$msi" >/dev/null)
done
signed=0
while IFS= read -r -d '' file; do
  osslsigncode verify -CAfile "$QUORVEL_SIGN_CERT" -in "$file" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; echo "signature of $file does not verify" >&2; exit 1; }
  signed=$((signed + 1))
done < <(find "$work"/first/*.msi "$unpacked" -type f \( -iname '*.exe' -o -iname '*.msi' \) -print0)
[ "$signed" = 10 ] || { echo "verified $signed signatures, expected 10" >&2; exit 1; }
# The installers' signatures cover their metadata too (MsiDigitalSignatureEx).
for msi in "$work"/first/*.msi; do
  [[ $(osslsigncode verify -CAfile "$QUORVEL_SIGN_CERT" -in "$msi" 2>&1) == *$'\n'"Current MsiDigitalSignatureEx"* ]] ||
    { echo "$msi: signed without MsiDigitalSignatureEx" >&2; exit 1; }
done
echo "$signed signatures verified"

step "The x86_64 installer under Wine"
"$root/tests/packaging/msi-install-test.sh" "$work"/first/Quorvel-*-x86_64.msi "$work/wineprefix"
"$root/tests/packaging/msi-upgrade-test.sh" "$work"/first/Quorvel-*-x86_64.msi "$work/wineprefix-upgrade"
step "The i686 installer as a file"
# grep -q would end the pipe early and pipefail count msiinfo's SIGPIPE.
[[ $(msiinfo suminfo "$work"/first/Quorvel-*-i686.msi) == *"Template: Intel;1033"* ]]
[[ $(msiinfo export "$work"/first/Quorvel-*-i686.msi Directory) == *ProgramFilesFolder$'\t'TARGETDIR* ]]
echo "i686 installer: 32-bit, under Program Files (x86)"
step "Hardening of the packaged programs"
for deb in "$work"/first/*.deb; do dpkg-deb -x "$deb" "$unpacked/debs"; done
# Debian 12's C start files carry no control-flow property, so no program
# linked there can carry the note hardening-check reads; the programs' own
# code is built with -fcf-protection all the same: its branch targets are
# marked (endbr64).
hardening-check --nocfprotection "$unpacked"/debs/usr/bin/*
if [ "$(uname -m)" = x86_64 ]; then
  for program in "$unpacked"/debs/usr/bin/*; do
    marks=$(objdump -d --no-show-raw-insn "$program" | grep -c endbr64 || true)
    [ "$marks" -gt 100 ] || { echo "$program: $marks branch targets marked: built without -fcf-protection" >&2; exit 1; }
    echo "$program: $marks branch targets marked (-fcf-protection)"
  done
fi

step "lintian"
# Pedantic tags are shown but do not fail.
lintian --fail-on error,warning,info --display-level ">=pedantic" --info "$work"/first/*.deb
echo "lintian: clean"
# Each override's reason is the comment above it, never the file's licence line.
reasons=$(lintian --show-overrides --display-level ">=pedantic" "$work"/first/*.deb | sed -n 's/^N: //p')
[[ -n $reasons && $reasons != *SPDX-License-Identifier* ]] ||
  { echo "lintian shows these reasons for the overrides: $reasons" >&2; exit 1; }
echo "lintian's overrides each give their reason"

step "Release check passed"
