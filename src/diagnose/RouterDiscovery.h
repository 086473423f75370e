// SPDX-License-Identifier: Apache-2.0
#pragma once
// Asks every protocol for the router at once, for the diagnosis and --unmap
// alike.

#include <chrono>
#include <memory>
#include <vector>

#include "diagnose/RouterGateway.h"

namespace diagnose {

// One view per gateway, in their order. A gateway whose router answered the
// search and then stalled is reset: its call still runs, and Quorvel asks it
// nothing more.
std::vector<RouterView> discoverRouters(std::vector<std::shared_ptr<RouterGateway>>& gateways,
                                        std::chrono::milliseconds discoveryLimit);

}  // namespace diagnose
