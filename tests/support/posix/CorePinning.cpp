// SPDX-License-Identifier: Apache-2.0
#include "support/CorePinning.h"

#include <sched.h>

// Binds the calling thread, and threads it starts afterwards, to CPU 0.
bool pinProcessToOneCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  return ::sched_setaffinity(0, sizeof one, &one) == 0;
}
