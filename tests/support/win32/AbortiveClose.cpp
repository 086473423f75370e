// SPDX-License-Identifier: Apache-2.0
#include "support/AbortiveClose.h"

#include "support/win32/UnderWine.h"

// Reports abortive closes as working on Windows itself, not under Wine.
bool abortiveCloseWorks() { return !runningUnderWine(); }
