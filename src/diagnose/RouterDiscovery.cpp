// SPDX-License-Identifier: Apache-2.0
#include "diagnose/RouterDiscovery.h"

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterReplyLimit.h"

namespace diagnose {

std::vector<RouterView> discoverRouters(std::vector<std::shared_ptr<RouterGateway>>& gateways,
                                        std::chrono::milliseconds discoveryLimit) {
  // The protocols wait side by side, so no router at all costs one limit; a
  // router that answers the search and then stalls costs kRouterReplyLimit more.
  auto deadline = std::chrono::steady_clock::now() + discoveryLimit + kRouterReplyLimit;
  std::vector<BoundedCall<RouterView>> discoveries;
  for (auto& gateway : gateways)
    discoveries.emplace_back(
        [gateway, discoveryLimit] { return gateway->discover(discoveryLimit); });
  std::vector<RouterView> views;
  for (std::size_t i = 0; i < gateways.size(); ++i) {
    auto view = discoveries[i].waitUntil(deadline);
    if (!view) {
      view.emplace();
      view->protocol = gateways[i]->protocol();
      view->failure = "the router answered the search, then stopped answering";
      gateways[i].reset();
    }
    views.push_back(std::move(*view));
  }
  return views;
}

}  // namespace diagnose
