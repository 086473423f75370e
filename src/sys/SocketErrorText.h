// SPDX-License-Identifier: Apache-2.0
#pragma once
// Texts of the Windows socket error numbers.

#include <string_view>

#include "sys/SocketTypes.h"

namespace sys {

// The text for a code, or an empty text for a code without one.
std::string_view socketErrorText(SocketErrorCode code);

}  // namespace sys
