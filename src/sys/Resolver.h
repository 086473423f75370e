// SPDX-License-Identifier: Apache-2.0
#pragma once
// IPv4 name lookup.

#include <string>

#include "sys/SocketTypes.h"

namespace sys {

// A dotted IPv4 address is used as it is; a name goes to the system's
// resolver, asking for IPv4 stream addresses, and the first answer is taken.
SocketErrorCode resolveIpv4(const std::string& host, IpAddress& address);

// The Windows code for a resolver failure code of this system.
SocketErrorCode resolverErrorToSocketError(int resolverCode);

}  // namespace sys
