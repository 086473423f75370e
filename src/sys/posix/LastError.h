// SPDX-License-Identifier: Apache-2.0
#pragma once
// The socket files' way to turn errno into the seam's error code. Only files
// in sys/posix include this.

#include <cerrno>

#include "sys/SocketTypes.h"
#include "sys/SystemErrors.h"

namespace sys::posix {

inline SocketErrorCode lastError() { return systemErrorToSocketError(errno); }

}  // namespace sys::posix
