// SPDX-License-Identifier: Apache-2.0
#pragma once
// Bringing up the system's socket layer, where it has to be brought up.

#include "sys/SocketTypes.h"

namespace sys {

// Idempotent; the layer then stays up until the process ends.
SocketErrorCode startSocketLayer();

}  // namespace sys
