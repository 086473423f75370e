// SPDX-License-Identifier: Apache-2.0
#pragma once
// How long the router may take over its answers once it has been found, and
// over a mapping request or removal: the diagnosis and --unmap alike.

#include <chrono>

namespace diagnose {

inline constexpr std::chrono::milliseconds kRouterReplyLimit{3000};

}  // namespace diagnose
