#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a Windows program under Wine in the build's own prefix. The test
# runner uses this as its emulator for the Windows build.
# Usage: wine-run.sh [--keep-server] PREFIX_DIR PROGRAM.exe [ARGUMENTS...]
# --keep-server: the prefix's Wine server and its system processes stay up
# between programs (until a minute after the last), for a runner that starts
# hundreds of short ones; never where programs run in network namespaces of
# their own, since the server makes the sockets in its own.
set -euo pipefail
keep_server=0
if [ "$1" = --keep-server ]; then
  keep_server=1
  shift
fi
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine: the programs need neither, and a new prefix would
# otherwise look for installers.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The ANSI code page follows the locale: Windows-1252, as on a western PC.
export LC_ALL=${QUORVEL_WINE_LOCALE:-C.UTF-8}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A first start builds the prefix; several tests may ask at once. The
  # building goes on in processes of its own after wineboot returns; they are
  # waited for, or a caller that ends the prefix's server after its program
  # kills them halfway and one of them starts a new server on the display of
  # a program long gone.
  mkdir -p "$WINEPREFIX"
  flock -o "$WINEPREFIX/.create.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i && wineserver -w; } >/dev/null 2>&1'
fi
if [ "$keep_server" = 1 ]; then
  # Started here, detached, so that no system process inherits and holds open
  # the output of the program that happens to come first; a start costs
  # seconds, a check that the server is up a fifth of one.
  flock -o "$WINEPREFIX/.server.lock" setsid -w sh -c 'wineserver -p60; wine wineboot' \
    </dev/null >/dev/null 2>&1
fi
exec wine "$@"
