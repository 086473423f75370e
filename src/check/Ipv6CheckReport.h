// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the IPv6 check found: the same request to the test service over
// IPv6, answered by a datagram over IPv6. It runs only when this PC has a
// global IPv6 address and the service's name has an IPv6 (AAAA) address.

#include <string>

#include "check/CheckReport.h"

namespace check {

struct Ipv6CheckReport {
  std::string notTried;        // why it did not run, or empty when it did
  std::string thisPcAddress;   // the global address the request left from
  std::string serviceAddress;  // the service's IPv6 address
  CheckReport check;

  bool tried() const { return notTried.empty(); }
};

}  // namespace check
