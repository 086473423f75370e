// SPDX-License-Identifier: Apache-2.0
#include "sys/SystemErrors.h"

namespace sys {

// Winsock reports in its own numbering already.
SocketErrorCode systemErrorToSocketError(int systemError) { return systemError; }

}  // namespace sys
