// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where this host's IPv4 traffic leaves: the default gateway, and the local
// address a datagram to it is sent from (what a router sees as the client).

#include <optional>

#include "sys/SocketTypes.h"

namespace sys {

// The gateway of the IPv4 default route with the lowest metric, if any.
std::optional<IpAddress> defaultGatewayIpv4();
// The local address the system picks for datagrams to `peer`. Sends nothing.
std::optional<IpAddress> localAddressTowards(const IpAddress& peer);

}  // namespace sys
