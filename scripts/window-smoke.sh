#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Starts the real Quorvel program in a virtual display under a real window
# manager (openbox), checks that the framed window sits at 363, 120 with the
# outer size 306 x 274, presses Check (Enter, which the focused Check button
# takes), waits for the outcome, saves a screenshot and prints the status line
# and the rows as the window shows them, and last the verdict alone. The
# window must say "All is configured properly": PROGRAM asks a test service
# on this machine, either one already running (scripts/demo.sh starts it) or
# the bundled SERVICE, which this script starts on 127.0.0.1:PORT, the
# address PROGRAM was built with.
# Usage: scripts/window-smoke.sh PROGRAM SCREENSHOT.png [SERVICE PORT]
set -euo pipefail
program=$(realpath "$1")
screenshot=$2
service=${3:-}
service_port=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$service" ]; then
  # Loopback is allowed as a target here: the window on this machine is the client.
  "$service" --listen "127.0.0.1:$service_port" --metrics-listen none \
    --allow-network 127.0.0.0/8 </dev/null >/dev/null 2>"$work/service.log" &
  pids+=($!)
  # The service logs its listening address once it accepts connections.
  until grep -q "listening on" "$work/service.log"; do
    kill -0 "${pids[-1]}" 2>/dev/null || { echo "the service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }
    sleep 0.05
  done
fi

# Xvfb picks a free display itself and writes its number once it accepts clients;
# no abstract socket, which another root with its own /tmp would share.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -nolisten local 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
read -r display <"$work/display" || true
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display

# openbox runs its start-up command once it manages the screen.
mkfifo "$work/wm-ready"
openbox --startup "sh -c 'echo ready >$work/wm-ready'" >/dev/null 2>&1 &
pids+=($!)
read -r _ <"$work/wm-ready"

export PROGRAM=$program SCREENSHOT=$screenshot HERE=$here
dbus-run-session -- bash -euo pipefail -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PROGRAM" >/dev/null 2>&1 &
  app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  # Polls what the window shows until the given test accepts it.
  wait_for_report() {
    local report
    for _ in $(seq 600); do
      if report=$("$HERE/read-window.py" 2>/dev/null) && "$@" "$report"; then
        echo "$report"
        return 0
      fi
      sleep 0.05
    done
    return 1
  }
  found() { true; }
  decided() { [[ $1 == "status: "?* ]]; }

  window=$(timeout 20 xdotool search --sync --name "Check UDP-Port 8014 forwarding" | head -1)
  # Ready for a key once the window manager has given it the focus and its
  # widgets are on the accessibility bus.
  timeout 20 xdotool windowactivate --sync "$window"
  wait_for_report found >/dev/null
  xdotool key Return
  # The status line stays empty until the check has decided.
  report=$(wait_for_report decided) || report=$("$HERE/read-window.py" || true)
  import -window root "$SCREENSHOT"

  # The frame: the client area widened by the frame extents the window manager set.
  read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | tr -dc "0-9 \n" |
                                    tr -s " " | sed "s/^ //")
  geometry=$(xwininfo -id "$window")
  x=$(sed -n "s/.*Absolute upper-left X: *//p" <<<"$geometry")
  y=$(sed -n "s/.*Absolute upper-left Y: *//p" <<<"$geometry")
  w=$(sed -n "s/.*Width: *//p" <<<"$geometry")
  h=$(sed -n "s/.*Height: *//p" <<<"$geometry")
  frame="$((x - left)),$((y - top)) $((w + left + right))x$((h + top + bottom))"
  echo "frame: $frame (extents $left $right $top $bottom)"
  status=0
  if [ "$frame" != "363,120 306x274" ]; then
    echo "the framed window is not at 363,120 with 306x274" >&2
    status=1
  fi
  echo "$report"
  echo "screenshot: $SCREENSHOT"
  # The verdict the window shows comes last, on a line of its own.
  verdict=$(sed -n "1s/^status: //p" <<<"$report")
  if [[ $report != "status: All is configured properly"* ]]; then
    echo "the window does not say that all is configured properly" >&2
    status=1
  fi
  echo "$verdict"
  exit $status
' 2> >(grep -v -e "Failed to set fd limit" -e "XDG_RUNTIME_DIR" >&2)
