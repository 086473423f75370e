// SPDX-License-Identifier: Apache-2.0
#include "support/CorePinning.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Restricts this process to one logical processor: mask 1 sets only bit 0.
bool pinProcessToOneCore() { return ::SetProcessAffinityMask(::GetCurrentProcess(), 1) != 0; }
