// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Progress.h"

#include <iostream>

#include "sys/ConsoleOutput.h"

namespace diagnose {

Progress::Progress() : onTerminal_(sys::standardErrorIsTerminal()) {}

void Progress::say(const std::string& line) const {
  if (onTerminal_) std::cerr << "quorvel-check: " << line << std::endl;
}

}  // namespace diagnose
