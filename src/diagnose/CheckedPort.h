// SPDX-License-Identifier: Apache-2.0
#pragma once
// The port under test as the diagnosis names it, in numbers and in text.

#include <string>

#include "check/ServiceWire.h"

namespace diagnose {

using check::kCheckedPort;
inline const std::string kCheckedPortText = std::to_string(kCheckedPort);

}  // namespace diagnose
