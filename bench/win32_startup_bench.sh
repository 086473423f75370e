#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start to window shown, and peak memory, of Quorvel.exe against a bare Win32
# window program, both under Wine in one run on one virtual display. With a
# Linux build directory it also measures the Qt program and the bare Qt window
# there, on the same display.
# A third program is the bare window with what Quorvel cannot start without:
# common controls 6 through the same manifest, a font measured before the
# window shows, and Winsock.
# Usage: bench/win32_startup_bench.sh WINDOWS_BUILD_DIR [rounds] [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: win32_startup_bench.sh WINDOWS_BUILD_DIR [rounds] [LINUX_BUILD_DIR]}" && pwd)
rounds=${2:-10}
linux=${3:-}
prefix=$build/wineprefix-bench
caption="Check UDP-Port 8014 forwarding"

display=""
for n in $(seq 140 180); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
done
Xvfb :$display -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:$display WINEPREFIX=$prefix WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  kill $xvfb 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# Wine's server and its desktop stay up between starts, as on a running
# Windows; each start is then the program's own.
# The prefix is the benchmark's own: a server left from another display goes.
wineserver -k 2>/dev/null || true
scripts/wine-run.sh "$prefix" cmd /c exit >/dev/null 2>&1
wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1

# Prints "<ms to window mapped> <peak RSS KiB>" for one start of the command.
measure() {
  local start end pid peak
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "$caption" >/dev/null 2>&1; do
    if (($(date +%s%N) - start > 60000000000)); then echo "no window from $*" >&2; exit 1; fi
    sleep 0.005
  done
  end=$(date +%s%N)
  sleep 0.3  # let it settle before reading its peak
  peak=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  kill $pid
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill -9 $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  while xdotool search --name "$caption" >/dev/null 2>&1; do sleep 0.01; done
  echo "$(((end - start) / 1000000)) $peak"
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

programs=(quorvel bare text)
declare -A command=([quorvel]="wine $build/bin/Quorvel.exe" [bare]="wine $build/bin/bare_win32_window.exe"
  [text]="wine $build/bin/bare_win32_controls.exe --text --socket --controls")
if [ -n "$linux" ]; then
  programs+=(qt bareqt)
  command[qt]="$linux/bin/Quorvel"
  command[bareqt]="$linux/bin/bare_window"
fi
declare -A times peaks
# Each round starts with the next program, so that none always follows the same one.
for round in $(seq "$rounds"); do
  order=("${programs[@]:round % ${#programs[@]}}" "${programs[@]:0:round % ${#programs[@]}}")
  for p in "${order[@]}"; do
    # shellcheck disable=SC2086
    read -r t m < <(measure ${command[$p]})
    times[$p]+="$t " peaks[$p]+="$m "
  done
done
declare -A t m
# shellcheck disable=SC2086
for p in "${programs[@]}"; do t[$p]=$(median ${times[$p]}); m[$p]=$(median ${peaks[$p]}); done
echo "rounds: $rounds (medians), Wine $(wine --version)"
echo "start to window shown: Quorvel.exe ${t[quorvel]} ms, bare Win32 window ${t[bare]} ms"
echo "peak memory:           Quorvel.exe ${m[quorvel]} KiB, bare Win32 window ${m[bare]} KiB"
echo "                       bare window with Quorvel's manifest, a button, text measured and Winsock: ${t[text]} ms, ${m[text]} KiB"
awk -v a="${t[quorvel]}" -v b="${t[bare]}" -v c="${m[quorvel]}" -v d="${m[bare]}" \
  'BEGIN { printf "ratios to the bare window: time %.3f, memory %.3f (goal <= 1.2 each)\n", a / b, c / d }'
awk -v a="${t[quorvel]}" -v b="${t[text]}" -v c="${m[quorvel]}" -v d="${m[text]}" \
  'BEGIN { printf "ratios to that fuller window:  time %.3f, memory %.3f\n", a / b, c / d }'
if [ -n "$linux" ]; then
  echo "Qt, same display:      Quorvel ${t[qt]} ms ${m[qt]} KiB, bare Qt window ${t[bareqt]} ms ${m[bareqt]} KiB"
  awk -v a="${t[qt]}" -v b="${t[bareqt]}" -v c="${m[qt]}" -v d="${m[bareqt]}" \
    'BEGIN { printf "Qt ratios:                 time %.3f, memory %.3f\n", a / b, c / d }'
fi
