#!/usr/bin/env bash
# Starts the real Quorvel program in a virtual display, presses Check (Enter,
# which the focused Check button takes), waits for the outcome, saves a
# screenshot and prints the status line and the rows as the window shows them.
# Usage: scripts/window-smoke.sh PROGRAM SCREENSHOT.png
set -euo pipefail
program=$(realpath "$1")
screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)

display=""
for n in $(seq 90 130); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb :$display -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=:$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export PROGRAM=$program SCREENSHOT=$screenshot HERE=$here
dbus-run-session -- bash -euo pipefail -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PROGRAM" >/dev/null 2>&1 &
  app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  timeout 20 xdotool search --sync --name "Check UDP-Port 8014 forwarding" >/dev/null
  sleep 0.5
  xdotool key Return
  # The status line stays empty until the check has decided.
  for _ in $(seq 100); do
    report=$("$HERE/read-window.py" 2>/dev/null || true)
    case "$report" in "status: "?*) break ;; esac
    sleep 0.1
  done
  sleep 0.3
  report=$("$HERE/read-window.py")
  import -window root "$SCREENSHOT"
  echo "$report"
  echo "screenshot: $SCREENSHOT"
  case "$report" in
    "status: All is configured properly"*|"status: Error: no UDP data received"*|"status: Your firewall blocks this App !"*) exit 0 ;;
    *) echo "no outcome in the window" >&2; exit 1 ;;
  esac
' 2> >(grep -v -e "Failed to set fd limit" -e "XDG_RUNTIME_DIR" >&2)
