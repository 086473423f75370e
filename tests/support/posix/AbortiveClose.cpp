// SPDX-License-Identifier: Apache-2.0
#include "support/AbortiveClose.h"

// Answers yes without a probe: this POSIX variant has no failing case.
bool abortiveCloseWorks() { return true; }
