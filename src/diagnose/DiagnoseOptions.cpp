// SPDX-License-Identifier: Apache-2.0
#include "diagnose/DiagnoseOptions.h"

#include <charconv>

namespace diagnose {

namespace {
// Reads the diagnosis's command-line options one argument at a time and holds their usage text.
// The caller passes its own loop index to take: NotOurs leaves the argument to the caller, and
// Error comes with a message. Flags are only ever switched on, so their order does not matter,
// while a repeated timeout replaces the earlier one.
constexpr long kLongestDiscoveryMs = 60000;
}

// The default of 2000 repeats the initial value of discoveryLimit in the header; the two must
// change together.
const char DiagnoseOptions::kUsageLines[] =
    "  --diagnose        after the check, ask the router (UPnP IGD, PCP, NAT-PMP) and\n"
    "                    say why the port is closed; where this PC has a global IPv6\n"
    "                    address and the service's name an IPv6 one, check over IPv6\n"
    "                    too, from the stable address and from the temporary one this\n"
    "                    PC sends from, and give one result for each family; where a\n"
    "                    VPN carries the traffic to the service, say so\n"
    "  --map             as --diagnose, but first ask the router for a mapping of the\n"
    "                    checked port (UDP, or TCP with --tcp) to this PC and check\n"
    "                    with it (no mapping where a VPN carries the traffic, as it\n"
    "                    could not help); then remove it where the router shows it\n"
    "                    was not there before (UPnP), else leave it to end with its\n"
    "                    lease, which PCP and NAT-PMP are asked to make 60 s; the\n"
    "                    report says what stays and how long; over IPv6, open a\n"
    "                    pinhole for the stable address (UPnP IGDv2, else PCP) when\n"
    "                    nothing arrived\n"
    "  --keep-mapping    like --map, but leave the mapping and the pinhole in place\n"
    "  --unmap           remove the mapping to this PC that an earlier --map left\n"
    "                    (UPnP: only one described \"Quorvel\"), and check nothing;\n"
    "                    a kept IPv6 pinhole ends with its lease\n"
    "  --ipv4-only       with the diagnosis: IPv4 only, no IPv6 check or pinhole\n"
    "  --discovery-timeout MS\n"
    "                    wait this long for the router to answer (default 2000)\n";

DiagnoseOptions::Taken DiagnoseOptions::take(int argc, char** argv, int& i, std::string& error) {
  std::string argument = argv[i];
  if (argument == "--diagnose") {
    diagnose = true;
  } else if (argument == "--map") {
    // Sets the implied flag as well, so that code testing diagnose alone also sees --map.
    diagnose = map = true;
  } else if (argument == "--keep-mapping") {
    diagnose = map = keepMapping = true;
  } else if (argument == "--unmap") {
    unmap = true;
  } else if (argument == "--ipv4-only") {
    ipv4Only = true;
  } else if (argument == "--discovery-timeout") {
    // Moves i on to the value, so the caller's next step goes past both arguments. The bound is
    // tested before argv[i] is read as a value.
    if (++i >= argc) {
      error = "--discovery-timeout needs milliseconds";
      return Taken::Error;
    }
    std::string value = argv[i];
    long ms = 0;
    auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // from_chars stops at the first character that is no digit, so the end must be the value's
    // end: "2000ms" is refused. An empty value and one too large for long set failure, and "-5"
    // parses but falls below 1.
    if (failure != std::errc() || end != value.data() + value.size() || ms < 1 ||
        ms > kLongestDiscoveryMs) {
      // The upper bound is written out here and must follow kLongestDiscoveryMs.
      error = "--discovery-timeout takes 1 to 60000 milliseconds";
      return Taken::Error;
    }
    discoveryLimit = std::chrono::milliseconds(ms);
  } else {
    return Taken::NotOurs;
  }
  return Taken::Taken;
}

}  // namespace diagnose
