// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the IPv6 check found: the same request to the test service over
// IPv6, answered by a datagram over IPv6. It runs only when this PC has a
// global IPv6 address and the service's name has an IPv6 (AAAA) address.

#include <string>

#include "check/CheckReport.h"

namespace check {

// Which of this PC's global IPv6 addresses a check asks from and listens on.
// Desktop systems send from a temporary (privacy) address that changes
// within a day; a rule in the router's firewall is made for the stable one.
enum class Ipv6Source {
  // The address that lasts: the stable address beside the temporary one the
  // system sends from, else the address it sends from.
  Lasting,
  // The temporary address the system sends from; the check does not run
  // where the system sends from an address not marked temporary.
  Temporary,
};

// What the system says of the address a check asked from.
enum class Ipv6AddressKind {
  Unmarked,   // no address beside it is marked temporary (Wine marks none)
  Stable,     // not temporary, beside a temporary one
  Temporary,  // marked temporary: it changes within a day
};

struct Ipv6CheckReport {
  std::string notTried;       // why it did not run, or empty when it did
  std::string thisPcAddress;  // the global address the request left from
  Ipv6AddressKind addressKind = Ipv6AddressKind::Unmarked;
  std::string serviceAddress;  // the service's IPv6 address
  // The interface the system's route to that address leaves by, and whether
  // it is a tunnel (a VPN's), when the route was read.
  std::string interfaceName;
  bool tunnel = false;
  CheckReport check;

  bool tried() const { return notTried.empty(); }
  bool reached() const { return tried() && check.result.outcome == CheckOutcome::Reachable; }
};

}  // namespace check
