// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whether this Windows program runs under Wine, whose behaviour differs from
// Windows in a few places the tests must allow for.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

inline bool runningUnderWine() {
  // Only Wine's ntdll exports its version.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
