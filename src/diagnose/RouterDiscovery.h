// SPDX-License-Identifier: Apache-2.0
#pragma once
// Asks every protocol for the router at once, for the diagnosis and --unmap
// alike.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

// How long the other protocols' searches go on once one protocol heard from
// the default gateway: the SSDP search asks with MX 1, so a device answers
// within a second of it (miniupnpd waits a random share of that).
inline constexpr std::chrono::milliseconds kSearchAfterGatewayAnswered{1100};

// The searches start with the object, so that the caller can run its check
// meanwhile; views() collects them.
class RouterDiscovery {
 public:
  RouterDiscovery(std::vector<std::shared_ptr<RouterGateway>>& gateways,
                  std::chrono::milliseconds discoveryLimit);
  // One view per gateway, in their order. A gateway whose router answered
  // the search and then stalled is reset: its call still runs, and Quorvel
  // asks it nothing more.
  std::vector<RouterView> views();

 private:
  std::vector<std::shared_ptr<RouterGateway>>& gateways_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<BoundedCall<RouterView>> discoveries_;
};

std::vector<RouterView> discoverRouters(std::vector<std::shared_ptr<RouterGateway>>& gateways,
                                        std::chrono::milliseconds discoveryLimit);

}  // namespace diagnose
