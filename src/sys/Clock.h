// SPDX-License-Identifier: Apache-2.0
#pragma once
// The millisecond tick counter and sleep.

#include <cstdint>

namespace sys {

// Milliseconds since an arbitrary start, wrapping to zero after 2^32 ms.
std::uint32_t tickCount();
void sleepMs(std::uint32_t ms);

}  // namespace sys
