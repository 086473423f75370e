// SPDX-License-Identifier: Apache-2.0
#include "sys/Clock.h"

#include <time.h>

#include <cerrno>

namespace sys {

std::uint32_t tickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened to 64 bits before multiplying, so a 32-bit time_t cannot overflow.
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps like a 32-bit tick counter
}

void sleepMs(std::uint32_t ms) {
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early with the unslept time written back into wait, so each retry
  // sleeps only the remainder.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace sys
