// SPDX-License-Identifier: Apache-2.0
#pragma once
// The failure of the last socket call, in the Windows socket numbering; the
// counterpart of win32's lastError(), which reads WSAGetLastError().

#include <cerrno>

#include "sys/SystemErrors.h"

namespace sys::posix {

inline SocketErrorCode lastError() { return systemErrorToSocketError(errno); }

}  // namespace sys::posix
