// SPDX-License-Identifier: Apache-2.0
#pragma once
// Why the test service gave no answer to go by, in a few words for a
// verdict: made from the check's result, never from what the window showed.

#include <string>

#include "check/CheckResult.h"

namespace diagnose {

// "Socket Error # 10061: Connection refused", a failure's text, or a reply's
// status line other than 200; empty when the service answered.
std::string describeRequestProblem(const check::CheckResult& result);

}  // namespace diagnose
