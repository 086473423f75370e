// SPDX-License-Identifier: Apache-2.0
#include "app/CheckExitStatus.h"

#include <array>

namespace {

using check::CheckOutcome;

// Maps a check's outcome to the process's exit status through a small table, and holds the help
// text that describes the statuses. The text is not built from the table, so a changed row needs
// its line there changed too.
struct Row {
  CheckOutcome outcome;
  int status;
};

// 2 is the usage error, and 128 + N a stop request by signal N.
constexpr std::array kStatusOfOutcome{
    Row{CheckOutcome::Reachable, 0},       Row{CheckOutcome::NoData, 1},
    Row{CheckOutcome::FirewallRefused, 3}, Row{CheckOutcome::NotRun, 4},
    Row{CheckOutcome::ServiceNotAsked, 5},
};

}  // namespace

int exitStatusOf(CheckOutcome outcome) {
  for (const Row& row : kStatusOfOutcome)
    if (row.outcome == outcome) return row.status;
  // An outcome without a row counts as an error, never as 0, which would claim that a datagram
  // arrived.
  return 4;
}

// The order for a range is not numeric: ports with 0, 3 and 5 give 5, yet 4 outranks 5.
const char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  all is configured properly: a datagram arrived\n"
    "  1  the service answered and no datagram arrived: the port is not forwarded\n"
    "  2  usage error\n"
    "  3  the firewall on this PC refused the request (socket error 10013)\n"
    "  4  an error was shown (for example, UDP port 8014 is in use)\n"
    "  5  the service could not be asked (no reply with status 200 read whole) and no\n"
    "     datagram arrived\n"
    "  129, 130, 143\n"
    "     stopped by SIGHUP, Ctrl-C or SIGTERM during --map, after removing what it\n"
    "     had added to the router\n"
    "  With a range (--port FIRST-LAST): 0 when every port is reachable, else the\n"
    "  gravest of the ports' statuses in this order: 4, 5, 3, 1 (1: the service\n"
    "  answered for every port and some were not reachable)\n";
