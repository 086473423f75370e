// SPDX-License-Identifier: Apache-2.0
#include "support/PortHolderName.h"

#include "support/win32/UnderWine.h"

// Gives this executable's file name without its folder, a.exe for C:\t\a.exe, or nothing under
// Wine or when the path cannot be had.
std::optional<std::string> portHolderNameOfThisProgram() {
  if (runningUnderWine()) return std::nullopt;
  char path[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0) return std::nullopt;
  std::string exe(path, length);
  return exe.substr(exe.find_last_of("\\/") + 1);
}
