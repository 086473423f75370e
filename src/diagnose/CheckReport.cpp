// SPDX-License-Identifier: Apache-2.0
#include "diagnose/CheckReport.h"

namespace diagnose {

// Derives a check's outcome from its report: shown errors outrank the status, and a status
// matching neither text exactly gives NoData.
CheckOutcome outcomeOf(const CheckReport& report) {
  if (!report.errorsShown.empty()) return CheckOutcome::NotRun;
  if (report.status == "All is configured properly") return CheckOutcome::Reachable;
  if (report.status == "Your firewall blocks this App !") return CheckOutcome::FirewallRefused;
  return CheckOutcome::NoData;
}

}  // namespace diagnose
