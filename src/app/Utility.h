// SPDX-License-Identifier: Apache-2.0
#pragma once
// General routines.

#include <cstdint>

// Processes window messages until `ms` milliseconds have passed, sleeping
// 1 ms between passes when the wait is longer than 5 ms. Returns early once
// the application is terminated; at least one pass always runs.
void Delay(std::uint32_t ms);

namespace utility_detail {
using TickSource = std::uint32_t (*)();
using Sleeper = void (*)(std::uint32_t);
// Delay with its clock and sleep given, so the counter's wrap can be tested.
void DelayWith(std::uint32_t ms, TickSource tickCount, Sleeper sleep);
}  // namespace utility_detail
