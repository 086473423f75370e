// SPDX-License-Identifier: Apache-2.0
#pragma once
// The port under test: 8014 unless quorvel-check --port names another.

#include "check/ServiceWire.h"

namespace diagnose {

using check::kCheckedPort;

}  // namespace diagnose
