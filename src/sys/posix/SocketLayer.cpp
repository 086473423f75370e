// SPDX-License-Identifier: Apache-2.0
#include "sys/SocketLayer.h"

namespace sys {

// POSIX sockets need no start-up.
SocketErrorCode startSocketLayer() { return kNoError; }

}  // namespace sys
