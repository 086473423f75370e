#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Signs Windows programs and installers in place with an Authenticode
# signature (osslsigncode). The certificate and key come from the release
# manager's environment and never from the repository:
#   QUORVEL_SIGN_CERT           certificate chain, PEM or DER (required)
#   QUORVEL_SIGN_KEY            private key, PEM or DER (required)
#   QUORVEL_SIGN_PASSWORD_FILE  file holding the key's password (if it has one)
#   QUORVEL_SIGN_TIMESTAMP_URL  RFC 3161 time-stamping service (optional)
# Without a time-stamping service the signing time is SOURCE_DATE_EPOCH, so
# the same key signs the same file to the same bytes.
# Usage: scripts/sign-windows.sh FILE...
set -euo pipefail
: "${QUORVEL_SIGN_CERT:?QUORVEL_SIGN_CERT names no certificate}"
: "${QUORVEL_SIGN_KEY:?QUORVEL_SIGN_KEY names no key}"
[ $# -gt 0 ] || { echo "usage: sign-windows.sh FILE..." >&2; exit 2; }
options=(-certs "$QUORVEL_SIGN_CERT" -key "$QUORVEL_SIGN_KEY" -h sha256
         -n Quorvel -i https://quorvel.example/)
# The password is read from its file by osslsigncode itself: never on a
# command line, where other users could read it.
if [ -n "${QUORVEL_SIGN_PASSWORD_FILE:-}" ]; then options+=(-readpass "$QUORVEL_SIGN_PASSWORD_FILE"); fi
if [ -n "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ]; then
  options+=(-ts "$QUORVEL_SIGN_TIMESTAMP_URL")
else
  options+=(-time "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH or QUORVEL_SIGN_TIMESTAMP_URL}")
fi
for file in "$@"; do
  # An installer's signature also covers its summary and its streams' metadata
  # (MsiDigitalSignatureEx), as osslsigncode advises.
  extra=()
  if [[ ${file,,} == *.msi ]]; then extra=(-add-msi-dse); fi
  osslsigncode sign "${options[@]}" "${extra[@]}" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
done
