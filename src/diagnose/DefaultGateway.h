// SPDX-License-Identifier: Apache-2.0
#pragma once
// This PC's default gateway, the router whose answers count, and the way
// this PC's traffic to an address leaves.

#include <optional>
#include <string>

namespace diagnose {

// The IPv4 address of the default gateway, or empty when there is none.
std::string defaultGatewayAddress();

struct LocalRoute {
  std::string sourceAddress;  // this PC's address the traffic leaves from
  std::string interfaceName;  // the interface that holds it ("tun0"); empty when unknown
  bool tunnel = false;        // that interface is a tunnel by its kind or name
};

// The route the system picks for IPv4 traffic to `host`, a name or an IPv4
// address (policy rules and a VPN's half-default routes included); none
// when the name does not resolve or no route leads there.
std::optional<LocalRoute> routeTowards(const std::string& host);

}  // namespace diagnose
