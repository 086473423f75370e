// SPDX-License-Identifier: Apache-2.0
#pragma once
// Texts of the Windows socket error numbers.

#include <string>
#include <string_view>

#include "sys/SocketTypes.h"

namespace sys {

// The text for a code, or an empty text for a code without one.
std::string_view socketErrorText(SocketErrorCode code);

// "socket error 10013 (Access denied.)", as the diagnosis names a failure.
std::string socketErrorLine(SocketErrorCode code);

}  // namespace sys
