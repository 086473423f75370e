// SPDX-License-Identifier: Apache-2.0
#include "diagnose/DefaultGateway.h"

#include "net/AddressText.h"
#include "sys/DefaultRoute.h"

namespace diagnose {

std::string defaultGatewayAddress() {
  auto gateway = sys::defaultGatewayIpv4();
  return gateway ? addressText(*gateway) : std::string();
}

std::string defaultRouteInterface() { return sys::defaultRouteInterface(); }

}  // namespace diagnose
