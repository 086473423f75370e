// SPDX-License-Identifier: Apache-2.0
#pragma once
// One check as a program reports it: the rows and status line it shows, and
// the result they were made from, which every decision goes by.

#include <string>
#include <vector>

#include "check/CheckResult.h"

namespace check {

struct CheckReport {
  std::vector<std::string> rows;  // UTF-8, for printing only
  std::string status;             // UTF-8, for printing only
  CheckResult result;
};

}  // namespace check
