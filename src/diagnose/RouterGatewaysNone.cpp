// SPDX-License-Identifier: Apache-2.0
// Builds with QUORVEL_ROUTER_PROTOCOLS off: no router protocol at all.
#include "diagnose/RouterGateway.h"

namespace diagnose {

std::vector<std::unique_ptr<RouterGateway>> makeRouterGateways(std::uint16_t, sys::Transport) {
  return {};
}

std::vector<std::string> protocolsNotTried() {
  return {"UPnP IGD: not built into this program", "PCP and NAT-PMP: not built into this program"};
}

}  // namespace diagnose
