#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a Windows program under Wine in the build's own prefix. The test
# runner uses this as its emulator for the Windows build.
# Usage: wine-run.sh PREFIX_DIR PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine: the programs need neither, and a new prefix would
# otherwise look for installers.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The ANSI code page follows the locale: Windows-1252, as on a western PC.
export LC_ALL=${QUORVEL_WINE_LOCALE:-C.UTF-8}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A first start builds the prefix; several tests may ask at once.
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.create.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1'
fi
exec wine "$@"
