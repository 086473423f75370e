// SPDX-License-Identifier: Apache-2.0
#include "diagnose/RouterDiscovery.h"

#include <algorithm>

#include "diagnose/RouterReplyLimit.h"

namespace diagnose {

namespace {

using Clock = std::chrono::steady_clock;

// How often the waiting side looks whether a search has ended.
constexpr std::chrono::milliseconds kPoll{5};

}  // namespace

RouterDiscovery::RouterDiscovery(std::vector<std::shared_ptr<RouterGateway>>& gateways,
                                 std::chrono::milliseconds discoveryLimit)
    // The protocols wait side by side, so no router at all costs one limit; a
    // router that answers the search and then stalls costs kRouterReplyLimit more.
    : gateways_(gateways), deadline_(Clock::now() + discoveryLimit + kRouterReplyLimit) {
  for (auto& gateway : gateways_)
    discoveries_.emplace_back(
        [gateway, discoveryLimit] { return gateway->discover(discoveryLimit); });
}

std::vector<RouterView> RouterDiscovery::views() {
  std::vector<std::optional<RouterView>> found(gateways_.size());
  bool hurried = false;
  for (;;) {
    bool pending = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!found[i])
        found[i] = discoveries_[i].waitUntil(std::min(deadline_, Clock::now() + kPoll));
      pending |= !found[i];
    }
    if (!pending || Clock::now() >= deadline_) break;
    bool gatewayAnswered = std::any_of(found.begin(), found.end(),
                                       [](const auto& view) { return view && view->answered; });
    if (gatewayAnswered && !hurried) {
      hurried = true;
      for (std::size_t i = 0; i < found.size(); ++i)
        if (!found[i]) gateways_[i]->endSearchBy(Clock::now() + kSearchAfterGatewayAnswered);
    }
  }
  std::vector<RouterView> views;
  for (std::size_t i = 0; i < gateways_.size(); ++i) {
    if (!found[i]) {
      found[i].emplace();
      found[i]->protocol = gateways_[i]->protocol();
      found[i]->failure = "the router answered the search, then stopped answering";
      gateways_[i].reset();
    }
    views.push_back(std::move(*found[i]));
  }
  return views;
}

std::vector<RouterView> discoverRouters(std::vector<std::shared_ptr<RouterGateway>>& gateways,
                                        std::chrono::milliseconds discoveryLimit) {
  return RouterDiscovery(gateways, discoveryLimit).views();
}

}  // namespace diagnose
