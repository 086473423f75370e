// SPDX-License-Identifier: Apache-2.0
#pragma once
// The mapping of this system's error numbers onto the Windows socket numbering.

#include "sys/SocketTypes.h"

namespace sys {

// Numbers without a Windows counterpart keep their own value.
SocketErrorCode systemErrorToSocketError(int systemError);

}  // namespace sys
