// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Progress.h"

#include <iostream>

#include "sys/ConsoleOutput.h"

namespace diagnose {

Progress::Progress() : onTerminal_(sys::standardErrorIsTerminal()) {}

void Progress::say(const std::string& line) const {
  // One write per line: the IPv6 check says its steps from a thread of its own.
  if (onTerminal_) std::cerr << ("quorvel-check: " + line + "\n") << std::flush;
}

}  // namespace diagnose
