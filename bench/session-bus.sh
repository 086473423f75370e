# SPDX-License-Identifier: Apache-2.0
# Sourced first by the start-up benchmarks: without a session bus, the script
# runs again under one of its own, as programs run on a desktop. Without one,
# every Qt start would launch a bus itself (dbus-launch and dbus-daemon), which
# no start on a desktop pays.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
