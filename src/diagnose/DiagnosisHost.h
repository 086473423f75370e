// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the diagnosis needs from the program that runs it.

#include <functional>
#include <optional>
#include <string>

#include "check/CheckReport.h"
#include "check/Ipv6CheckReport.h"
#include "diagnose/DefaultGateway.h"
#include "diagnose/DiagnosisEnd.h"
#include "nat/NatBehaviour.h"

namespace diagnose {

struct DiagnosisHost {
  std::function<check::CheckReport()> check;
  // The check over IPv6 from the address `source` picks; none where the
  // program has no IPv6 check.
  std::function<check::Ipv6CheckReport(check::Ipv6Source source)> checkIpv6;
  // The way this PC's IPv4 traffic to the test service leaves; none where
  // it is not known (the name did not resolve). Without the function the
  // diagnosis goes by the routers alone.
  std::function<std::optional<LocalRoute>()> serviceRoute;
  // The NAT behaviour tests (RFC 5780) from fresh ports, beside the rest:
  // what peers can still do when the port stays closed. None where the
  // program has no STUN server to ask.
  std::function<nat::NatResult()> natBehaviour;
  // 0 while nobody asked the program to stop; else the exit status asked for.
  std::function<int()> stopRequest;
  // Ends the program at once with `end.exitStatus`, after saying how it ended.
  std::function<void(const DiagnosisEnd& end)> endProgram;
  // The exit status when the diagnosis runs past kDiagnosisLimit.
  int overtimeStatus = 1;
};

}  // namespace diagnose
