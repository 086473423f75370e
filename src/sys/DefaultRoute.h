// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where this host's traffic leaves: the default gateway, and the local
// address a datagram to it is sent from (what a router sees as the client).

#include <optional>
#include <string>
#include <vector>

#include "sys/SocketTypes.h"

namespace sys {

// The gateway of the IPv4 default route with the lowest metric, if any.
std::optional<IpAddress> defaultGatewayIpv4();
// The same for IPv6; a link-local gateway (the usual kind, from router
// advertisements) carries its interface as scope.
std::optional<IpAddress> defaultGatewayIpv6();
// The local address the system picks for datagrams to `peer`. Sends nothing.
std::optional<IpAddress> localAddressTowards(const IpAddress& peer);

// The way this host's traffic to one address leaves, as the system routes
// it: policy rules, a VPN's half-default routes and all.
struct LocalRoute {
  IpAddress source;           // the local address it is sent from
  std::string interfaceName;  // the interface that holds that address; empty when not found
  // That interface is a tunnel by its kind (tun, WireGuard, PPP, IP-in-IP
  // on Linux; PPP, tunnel or virtual adapters on Windows) or by its name
  // (tun*, tap*, wg*, ppp*).
  bool tunnel = false;
};
// The route the system picks for datagrams to `peer`. Sends nothing.
std::optional<LocalRoute> routeTowards(const IpAddress& peer);

struct InterfaceAddress {
  IpAddress address;
  // A temporary address (IPv6 privacy extensions, RFC 8981), as the system
  // marks it: Linux's IFA_F_TEMPORARY, Windows' random suffix origin. Such
  // an address changes within a day.
  bool temporary = false;
  // Neither deprecated nor still being checked for duplicates: usable as a source.
  bool preferred = true;
};
// The IPv6 addresses of the interface that holds the IPv6 address `local`,
// `local` among them; empty when no interface holds it.
std::vector<InterfaceAddress> ipv6AddressesBeside(const IpAddress& local);

}  // namespace sys
