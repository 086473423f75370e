// SPDX-License-Identifier: Apache-2.0
#include "diagnose/DefaultGateway.h"

#include "net/AddressText.h"
#include "sys/DefaultRoute.h"
#include "sys/Resolver.h"

namespace diagnose {

// Turns the system's routing answers into text for the diagnosis, with an empty string or nullopt
// where there is none.
std::string defaultGatewayAddress() {
  auto gateway = sys::defaultGatewayIpv4();
  return gateway ? addressText(*gateway) : std::string();
}

std::optional<LocalRoute> routeTowards(const std::string& host) {
  sys::IpAddress address;
  // An empty host, as when no gateway is known, ends here before the resolver is asked.
  if (host.empty() || sys::resolveIpv4(host, address) != sys::kNoError) return std::nullopt;
  auto route = sys::routeTowards(address);
  if (!route) return std::nullopt;
  return LocalRoute{addressText(route->source), route->interfaceName, route->tunnel};
}

}  // namespace diagnose
