// SPDX-License-Identifier: Apache-2.0
#pragma once
// Progress lines on standard error, only when a person watches a terminal.

#include <string>

namespace diagnose {

class Progress {
 public:
  Progress();
  void say(const std::string& line) const;

 private:
  bool onTerminal_;
};

}  // namespace diagnose
