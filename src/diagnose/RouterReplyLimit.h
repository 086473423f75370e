// SPDX-License-Identifier: Apache-2.0
#pragma once
// How long the router may take over its answers once it has been found, and
// over a mapping request or removal: the diagnosis and --unmap alike.

#include <chrono>

namespace diagnose {

inline constexpr std::chrono::milliseconds kRouterReplyLimit{3000};

// How long a request that changes the router may still be answered after
// Quorvel stopped waiting for it, before the undo goes on without its
// answer: libminiupnpc gives up on a silent router only after its own
// five-second receive timeout, past kRouterReplyLimit, and a removal sent
// while the request may still land would come before it and miss it. (A
// pinhole's request searches for the router over IPv6 first, for up to the
// discovery limit more.)
inline constexpr std::chrono::milliseconds kLateAnswerLimit = 2 * kRouterReplyLimit;

}  // namespace diagnose
