// SPDX-License-Identifier: Apache-2.0
#include "support/PortHolderName.h"

#include <unistd.h>

#include <climits>
#include <cstddef>

// Takes the part after the last slash of the /proc/self/exe link; a link that cannot be read gives
// nullopt.
std::optional<std::string> portHolderNameOfThisProgram() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  std::string exe(path, static_cast<std::size_t>(length));
  return exe.substr(exe.rfind('/') + 1);
}
