// SPDX-License-Identifier: Apache-2.0
#pragma once
// Name lookup, one address family at a time.

#include <string>

#include "sys/SocketTypes.h"

namespace sys {

// A dotted IPv4 address is used as it is; a name goes to the system's
// resolver, asking for IPv4 stream addresses, and the first answer is taken.
SocketErrorCode resolveIpv4(const std::string& host, IpAddress& address);
// The same for IPv6: a literal IPv6 address as it is, a name through the
// resolver asking for its IPv6 (AAAA) addresses only; 11004 (no data) when
// the name exists without one.
SocketErrorCode resolveIpv6(const std::string& host, IpAddress& address);

// The Windows code for a resolver failure code of this system.
SocketErrorCode resolverErrorToSocketError(int resolverCode);

}  // namespace sys
