// SPDX-License-Identifier: Apache-2.0
#include "sys/Clock.h"

#include "sys/win32/Winsock.h"

namespace sys {

// Millisecond tick count and sleep from Windows; the 32-bit count wraps after about 49.7 days.
std::uint32_t tickCount() { return ::GetTickCount(); }

void sleepMs(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace sys
