// SPDX-License-Identifier: Apache-2.0
#pragma once
// How long a whole diagnosis may take, from its start to its report. Every
// router call has its own limit, but a test service that trickles its answer
// keeps each of the check's reads alive; past this limit Quorvel removes
// what it added to the router, as on a stop request, and ends. A working
// diagnosis takes seconds; this leaves room for a slow service and router.

#include <chrono>

namespace diagnose {

inline constexpr std::chrono::seconds kDiagnosisLimit{60};

}  // namespace diagnose
