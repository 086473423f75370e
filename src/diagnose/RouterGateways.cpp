// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PortControlGateway.h"
#include "diagnose/RouterGateway.h"
#include "diagnose/UpnpIgdGateway.h"

namespace diagnose {

// Creates one gateway per protocol family, both for the same port and transport. The order
// matters: unmap() walks the views in it, so the protocol that can list mappings is consulted
// first.
std::vector<std::unique_ptr<RouterGateway>> makeRouterGateways(std::uint16_t port,
                                                               sys::Transport transport) {
  std::vector<std::unique_ptr<RouterGateway>> gateways;
  gateways.push_back(std::make_unique<UpnpIgdGateway>(port, transport));
  gateways.push_back(std::make_unique<PortControlGateway>(port, transport));
  return gateways;
}

std::vector<std::string> protocolsNotTried() { return {}; }

}  // namespace diagnose
