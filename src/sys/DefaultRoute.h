// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where this host's traffic leaves: the default gateway, and the local
// address a datagram to it is sent from (what a router sees as the client).

#include <optional>
#include <string>

#include "sys/SocketTypes.h"

namespace sys {

// The gateway of the IPv4 default route with the lowest metric, if any.
std::optional<IpAddress> defaultGatewayIpv4();
// The same for IPv6; a link-local gateway (the usual kind, from router
// advertisements) carries its interface as scope.
std::optional<IpAddress> defaultGatewayIpv6();
// The interface that route leaves by ("wg0"), or empty when there is none or
// the system's names say nothing about the kind of link.
std::string defaultRouteInterface();
// The local address the system picks for datagrams to `peer`. Sends nothing.
std::optional<IpAddress> localAddressTowards(const IpAddress& peer);

}  // namespace sys
