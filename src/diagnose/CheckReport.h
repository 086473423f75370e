// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one check found, as the program that ran it reports it.

#include <string>
#include <vector>

namespace diagnose {

enum class CheckOutcome {
  Reachable,        // a datagram arrived
  NoData,           // the service answered, and no datagram arrived
  ServiceNotAsked,  // the request failed, and no datagram arrived
  FirewallRefused,  // the operating system refused the request
  NotRun,           // an error ended the check (UDP port 8014 in use, for example)
};

struct CheckReport {
  std::vector<std::string> rows;
  std::string status;
  CheckOutcome outcome = CheckOutcome::NotRun;
  bool lateDatagram = false;  // it came only after the check's own wait
};

}  // namespace diagnose
