// SPDX-License-Identifier: Apache-2.0
#include "app/Utility.h"

#include "forms/Application.h"
#include "sys/Clock.h"

namespace utility_detail {

void DelayWith(std::uint32_t ms, TickSource tickCount, Sleeper sleep) {
  const std::uint32_t start = tickCount();
  for (;;) {
    Application->ProcessMessages();
    if (ms > 5) sleep(1);
    if (Application->Terminated()) return;
    // The elapsed time, taken modulo 2^32, stays right across the counter's
    // wrap, where comparing against an absolute deadline would not.
    if (static_cast<std::uint32_t>(tickCount() - start) >= ms) return;
  }
}

}  // namespace utility_detail

void Delay(std::uint32_t ms) { utility_detail::DelayWith(ms, sys::tickCount, sys::sleepMs); }
