#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start to window shown, and peak memory, of Quorvel.exe against a bare Win32
# window program, both under Wine in one run on one virtual display. With a
# Linux build directory it also measures the Qt program and the bare Qt window
# there, on the same display. A third Windows program is the bare window with
# what Quorvel cannot start without: common controls 6 through the same
# manifest, a font measured before the window shows, and Winsock.
#
# Each start is measured the same way whatever the program: the programs take
# turns, each round starting with the next one; a start ends with the window
# closed as a user closes it (Alt+F4), and the next start waits until the
# program has ended and the display has been idle for a moment. Under Wine a
# small console program stays up for the whole run, as the shell does on
# Windows: without it, Wine's desktop process ends one second after the last
# program and the next start pays for starting it again, or not, depending on
# how long the previous program took to end.
#
# The Qt programs are a bare Qt window, and the same with one label, which
# makes Qt load its fonts as Quorvel must.
#
# Usage: bench/win32_startup_bench.sh [--window-manager] WINDOWS_BUILD_DIR [rounds] [LINUX_BUILD_DIR]
set -euo pipefail
. "$(dirname "$0")/session-bus.sh"
cd "$(dirname "$0")/.."
window_manager=false
if [ "${1:-}" = --window-manager ]; then window_manager=true; shift; fi
usage="usage: win32_startup_bench.sh [--window-manager] WINDOWS_BUILD_DIR [rounds] [LINUX_BUILD_DIR]"
build=$(cd "${1:?$usage}" && pwd)
rounds=${2:-10}
linux=${3:-}
prefix=$build/wineprefix-bench
caption="Check UDP-Port 8014 forwarding"
settle=0.5  # seconds of quiet between the end of one program and the next start

display=""
for n in $(seq 140 180); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
done
# -noreset: a server resets when its last client leaves, as after the probe
# below, and a client that comes during the reset finds no display.
Xvfb :$display -noreset -screen 0 800x600x24 -nolisten tcp -nolisten local >/dev/null 2>&1 &
xvfb=$!
# The environment the tests run the programs in (scripts/wine-run.sh).
export DISPLAY=:$display WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
export LC_ALL=${QUORVEL_WINE_LOCALE:-C.UTF-8}
keeper=""
sleeper=""
wm=""
cleanup() {
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill $xvfb 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if $window_manager; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi
# The prefix is the benchmark's own: a server left from another display goes.
wineserver -k 2>/dev/null || true
scripts/wine-run.sh "$prefix" cmd /c exit >/dev/null 2>&1
wineserver -w
wineserver -p
# The stand-in for the shell: waits on a pipe that is never written.
exec 9< <(sleep infinity)
sleeper=$!
wine cmd /c pause <&9 >/dev/null 2>&1 &
keeper=$!

now() { date +%s%N; }
# Closes the window the way a user does: Alt+F4 to the focused window. Qt
# on a display without a window manager does not close on it; it is ended.
close_window() {
  local id=$1 pid=$2 wine=$3
  if $wine || $window_manager; then
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    xdotool key alt+F4
  else
    kill "$pid"
  fi
}

# Prints "<ms to window shown> <peak RSS KiB> <ms from close to end>" for one
# start of the command; $1 says whether it runs under Wine.
measure() {
  local wine=$1 start end pid peak id closed
  shift
  start=$(now)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until id=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -1); do
    if (($(now) - start > 60000000000)); then echo "no window from $* within 60 s" >&2; exit 1; fi
    sleep 0.005
  done
  end=$(now)
  sleep 0.3 # let it settle before reading its peak
  peak=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
  closed=$(now)
  close_window "$id" $pid "$wine"
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $pid 2>/dev/null; then echo "$* did not end within 30 s of the close" >&2; kill -9 $pid; fi
  wait $pid 2>/dev/null || true
  local ended=$(now)
  while xdotool search --name "$caption" >/dev/null 2>&1; do sleep 0.01; done
  sleep $settle
  echo "$(((end - start) / 1000000)) $peak $(((ended - closed) / 1000000))"
}
# Median and the quartiles around it, from the numbers given.
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%d (%d-%d)", a[int((NR+1)/2)], a[int((NR+3)/4)], a[int((3*NR+3)/4)]}'; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

programs=(quorvel bare text)
declare -A command=([quorvel]="wine $build/bin/Quorvel.exe" [bare]="wine $build/bin/bare_win32_window.exe"
  [text]="wine $build/bin/bare_win32_controls.exe --text --socket --controls")
declare -A underWine=([quorvel]=true [bare]=true [text]=true [qt]=false [bareqt]=false
  [bareqttext]=false)
if [ -n "$linux" ]; then
  programs+=(qt bareqt bareqttext)
  command[qt]="$linux/bin/Quorvel"
  command[bareqt]="$linux/bin/bare_window"
  command[bareqttext]="$linux/bin/bare_window --text"
fi
# One start of each before measuring: the first start of a program under
# Wine and the first one on a display load what later starts find in memory.
for p in "${programs[@]}"; do
  # shellcheck disable=SC2086
  measure ${underWine[$p]} ${command[$p]} >/dev/null
done
declare -A times peaks ends
for round in $(seq "$rounds"); do
  order=("${programs[@]:round % ${#programs[@]}}" "${programs[@]:0:round % ${#programs[@]}}")
  for p in "${order[@]}"; do
    # shellcheck disable=SC2086
    read -r t m e < <(measure ${underWine[$p]} ${command[$p]})
    times[$p]+="$t " peaks[$p]+="$m " ends[$p]+="$e "
  done
done
declare -A t m
# shellcheck disable=SC2086
for p in "${programs[@]}"; do t[$p]=$(median ${times[$p]}); m[$p]=$(median ${peaks[$p]}); done
# shellcheck disable=SC2086
line() { printf '%-34s start %s ms, peak %s KiB, close to end %s ms\n' "$1" "$(stats ${times[$2]})" "$(stats ${peaks[$2]})" "$(stats ${ends[$2]})"; }
echo "rounds: $rounds, medians (quartiles), $($window_manager && echo "openbox" || echo "no window manager"), Wine $(wine --version)"
line "Quorvel.exe" quorvel
line "bare Win32 window" bare
line "bare Win32 window, fuller:" text
awk -v a="${t[quorvel]}" -v b="${t[bare]}" -v c="${m[quorvel]}" -v d="${m[bare]}" \
  'BEGIN { printf "Win32 ratios to the bare window: time %.3f, memory %.3f (goal <= 1.2 each)\n", a / b, c / d }'
awk -v a="${t[quorvel]}" -v b="${t[text]}" -v c="${m[quorvel]}" -v d="${m[text]}" \
  'BEGIN { printf "Win32 ratios to the fuller one:  time %.3f, memory %.3f\n", a / b, c / d }'
if [ -n "$linux" ]; then
  line "Quorvel (Qt)" qt
  line "bare Qt window" bareqt
  line "bare Qt window with one label" bareqttext
  awk -v a="${t[qt]}" -v b="${t[bareqt]}" -v c="${m[qt]}" -v d="${m[bareqt]}" \
    'BEGIN { printf "Qt ratios to the bare window:    time %.3f, memory %.3f (goal <= 1.2 each)\n", a / b, c / d }'
  awk -v a="${t[qt]}" -v b="${t[bareqttext]}" -v c="${m[qt]}" -v d="${m[bareqttext]}" \
    'BEGIN { printf "Qt ratios to the one with text:  time %.3f, memory %.3f\n", a / b, c / d }'
fi
