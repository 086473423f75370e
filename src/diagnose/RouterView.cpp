// SPDX-License-Identifier: Apache-2.0
#include "diagnose/RouterView.h"

namespace diagnose {

// Puts a mapping state into words for people. Unknown breaks out to the final return, which also
// covers values outside the enumerators, so the result is never null.
const char* describeMapping(MappingState state) {
  switch (state) {
    case MappingState::None:
      return "none";
    case MappingState::ToThisPc:
      return "to this PC";
    case MappingState::ToThisPcElsePort:
      return "to this PC, another port";
    case MappingState::Disabled:
      return "disabled";
    case MappingState::ToOtherDevice:
      return "to another device";
    case MappingState::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace diagnose
