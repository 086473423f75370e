// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one press of Check left in the window, and what it means.

#include <string>
#include <vector>

namespace diagnose {

struct CheckReport {
  std::vector<std::string> rows;
  std::string status;
  std::vector<std::string> errorsShown;  // texts of the error display
  int serviceReplyCode = -1;              // -1 when the service gave no reply
};

enum class CheckOutcome { Reachable, NoData, FirewallRefused, NotRun };

CheckOutcome outcomeOf(const CheckReport& report);

}  // namespace diagnose
