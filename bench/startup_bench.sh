#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Process start to window shown, and peak memory, of Quorvel against a bare Qt
# 6 window built in the same tree, in one run under one virtual display.
# Usage: bench/startup_bench.sh [--window-manager] [build-dir] [rounds]
# With --window-manager, openbox manages the windows, as on a desktop.
set -euo pipefail
. "$(dirname "$0")/session-bus.sh"
cd "$(dirname "$0")/.."
window_manager=false
if [ "${1:-}" = --window-manager ]; then window_manager=true; shift; fi
build=${1:-build}
rounds=${2:-15}
work=$(mktemp -d)
# Xvfb picks a free display itself and writes its number once it accepts clients.
# -noreset: a server resets when its last client leaves, as it does between two
# starts here, and a start that comes during the reset finds no display.
mkfifo "$work/display"
Xvfb -noreset -displayfd 3 -screen 0 800x600x24 -nolisten tcp -nolisten local 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
wm=""
trap 'kill $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
read -r display <"$work/display" || true
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
if $window_manager; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi

# Whether a process is there and has not ended (the shell may have reaped it).
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Prints "<ms to window mapped> <peak RSS KiB>" for one start of the command.
measure() {
  local start end pid peak status=""
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$work/stderr" &
  pid=$!
  until xdotool search --onlyvisible --name "Check UDP-Port 8014 forwarding" >/dev/null 2>&1; do
    # A start that ends, or shows nothing for a minute, is reported with what it printed.
    if ! running $pid; then
      wait $pid && status=0 || status=$?
      status="ended, exit status $status"
    elif [ $(($(date +%s%N) - start)) -gt 60000000000 ]; then
      kill $pid
      status="no window after 60 s"
    fi
    if [ -n "${status:-}" ]; then
      echo "$*: $status; its stderr:" >&2
      cat "$work/stderr" >&2
      exit 1
    fi
    sleep 0.005
  done
  end=$(date +%s%N)
  sleep 0.3  # let it settle before reading its peak
  peak=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  kill $pid; wait $pid 2>/dev/null || true
  echo "$(( (end - start) / 1000000 )) $peak"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

quorvel_times=(); quorvel_peaks=(); bare_times=(); bare_peaks=(); text_times=(); text_peaks=()
for _ in $(seq "$rounds"); do
  read -r t m < <(measure "$build/bin/Quorvel"); quorvel_times+=("$t"); quorvel_peaks+=("$m")
  read -r t m < <(measure "$build/bin/bare_window"); bare_times+=("$t"); bare_peaks+=("$m")
  read -r t m < <(measure "$build/bin/bare_window" --text); text_times+=("$t"); text_peaks+=("$m")
done
med() { printf '%s\n' "$@" | median; }
qt=$(med "${quorvel_times[@]}"); bt=$(med "${bare_times[@]}"); tt=$(med "${text_times[@]}")
qm=$(med "${quorvel_peaks[@]}"); bm=$(med "${bare_peaks[@]}"); tm=$(med "${text_peaks[@]}")
echo "rounds: $rounds (medians), $($window_manager && echo "openbox" || echo "no window manager")"
echo "start to window shown: Quorvel $qt ms, bare window $bt ms, bare window with one label $tt ms"
echo "peak memory:           Quorvel $qm KiB, bare window $bm KiB, bare window with one label $tm KiB"
awk -v a="$qt" -v b="$bt" -v c="$qm" -v d="$bm" \
  'BEGIN { printf "ratios to the bare window:      time %.3f, memory %.3f (goal <= 1.2 each)\n", a / b, c / d }'
awk -v a="$qt" -v b="$tt" -v c="$qm" -v d="$tm" \
  'BEGIN { printf "ratios to the window with text: time %.3f, memory %.3f\n", a / b, c / d }'
