// SPDX-License-Identifier: Apache-2.0
#include "diagnose/MappingWitness.h"
#include "diagnose/PortControlGateway.h"
#include "diagnose/RouterGateway.h"
#include "diagnose/UpnpIgdGateway.h"

namespace diagnose {

std::vector<std::unique_ptr<RouterGateway>> makeRouterGateways() {
  // UPnP lists the mapping PCP and NAT-PMP cannot see.
  auto witness = std::make_shared<MappingWitness>();
  std::vector<std::unique_ptr<RouterGateway>> gateways;
  gateways.push_back(std::make_unique<UpnpIgdGateway>(witness));
  gateways.push_back(std::make_unique<PortControlGateway>(witness));
  return gateways;
}

std::vector<std::string> protocolsNotTried() { return {}; }

}  // namespace diagnose
