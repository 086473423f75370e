// SPDX-License-Identifier: Apache-2.0
#include "support/AbortiveClose.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

bool abortiveCloseWorks() {
  // Only Wine's ntdll exports its version.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}
