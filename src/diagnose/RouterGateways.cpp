// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PortControlGateway.h"
#include "diagnose/RouterGateway.h"
#include "diagnose/UpnpIgdGateway.h"

namespace diagnose {

std::vector<std::unique_ptr<RouterGateway>> makeRouterGateways() {
  std::vector<std::unique_ptr<RouterGateway>> gateways;
  gateways.push_back(std::make_unique<UpnpIgdGateway>());
  gateways.push_back(std::make_unique<PortControlGateway>());
  return gateways;
}

std::vector<std::string> protocolsNotTried() { return {}; }

}  // namespace diagnose
