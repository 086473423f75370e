// SPDX-License-Identifier: Apache-2.0
// Builds without the router libraries (the Windows cross-build: Debian has no
// mingw-w64 build of libminiupnpc or libnatpmp).
#include "diagnose/DefaultGateway.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

std::vector<std::unique_ptr<RouterGateway>> makeRouterGateways() { return {}; }

std::vector<std::string> protocolsNotTried() {
  return {"UPnP IGD: not built into this program", "NAT-PMP: not built into this program",
          "PCP: not tried (no Debian library speaks it)"};
}

// libnatpmp is what finds the gateway; without it the advice names none.
std::string defaultGatewayAddress() { return {}; }
std::string defaultRouteInterface() { return {}; }

}  // namespace diagnose
