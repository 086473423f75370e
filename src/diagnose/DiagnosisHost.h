// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the diagnosis needs from the program that runs it.

#include <functional>
#include <string>

#include "check/CheckReport.h"
#include "check/Ipv6CheckReport.h"

namespace diagnose {

struct DiagnosisHost {
  std::function<check::CheckReport()> check;
  // The check over IPv6; none where the program has no IPv6 check.
  std::function<check::Ipv6CheckReport()> checkIpv6;
  // 0 while nobody asked the program to stop; else the exit status asked for.
  std::function<int()> stopRequest;
  // Ends the program at once with `status`, after printing `message`.
  std::function<void(int status, const std::string& message)> endProgram;
  // The exit status when the diagnosis runs past kDiagnosisLimit.
  int overtimeStatus = 1;
};

}  // namespace diagnose
