// SPDX-License-Identifier: Apache-2.0
#pragma once
// The epoch check of RFC 6887 section 8.5 (NAT-PMP's of RFC 6886 section 3.6
// is the same idea): a router's "seconds since my state began" that goes
// back, or runs at another pace than the client's clock, means the router
// restarted and lost its mappings.

#include <cstdint>

namespace diagnose {

// `clientSeconds` is how long passed on this side between the two answers.
bool epochShowsLostState(std::uint32_t previousEpoch, std::uint32_t currentEpoch,
                         std::uint32_t clientSeconds);

}  // namespace diagnose
