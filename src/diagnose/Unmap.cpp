// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Unmap.h"

#include "diagnose/BoundedCall.h"
#include "diagnose/MappingDescription.h"
#include "diagnose/RouterDiscovery.h"
#include "diagnose/RouterReplyLimit.h"

namespace diagnose {

UnmapResult unmap(const DiagnoseOptions& options,
                  std::vector<std::unique_ptr<RouterGateway>> ownedGateways) {
  UnmapResult result;
  std::vector<std::shared_ptr<RouterGateway>> gateways;
  for (auto& gateway : ownedGateways) gateways.push_back(std::move(gateway));
  std::vector<RouterView> views = discoverRouters(gateways, options.discoveryLimit);

  auto remove = [&](std::size_t i) {
    BoundedCall<MappingChange> removal(
        [gateway = gateways[i]] { return gateway->removeMapping(kRouterReplyLimit); });
    auto removed = removal.waitUntil(std::chrono::steady_clock::now() + kRouterReplyLimit);
    result.removed = removed && removed->done();
    const std::string protocol = protocolName(views[i].protocol);
    result.report += protocol + " (" + views[i].routerAddress +
                     "): " + (removed ? removed->detail : "no answer to the removal") + ".\n";
    // A PCP mapping goes only with the nonce that made it, and that one
    // ended with the run that made it.
    if (removed && !removed->done() && views[i].protocol == RouterProtocol::Pcp)
      result.report +=
          "PCP lets only the run that made a mapping remove it: one that an earlier "
          "--keep-mapping left ends with its lease.\n";
  };
  // A router that lists its mappings decides: only one that goes to this PC
  // and says it is Quorvel's is removed.
  for (std::size_t i = 0; i < views.size(); ++i) {
    const RouterView& view = views[i];
    if (!view.usable() || view.mapping == MappingState::Unknown) continue;
    if (view.mapping == MappingState::ToThisPc && view.mappingDescription == kMappingDescription) {
      remove(i);
      return result;
    }
    result.report = std::string(protocolName(view.protocol)) + " (" + view.routerAddress +
                    "): no mapping of Quorvel's";
    if (view.mapping != MappingState::None)
      result.report += "; " + std::string(sys::transportName(options.transport)) + " " +
                       std::to_string(options.port) + " goes to " + view.mappedTo + " (\"" +
                       view.mappingDescription + "\"), and Quorvel leaves it alone";
    result.report += ".\n";
    return result;
  }
  // PCP and NAT-PMP cannot list: removing this PC's mapping of the port is what the
  // user asked for, and the report says whose it may have been.
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (!views[i].usable()) continue;
    result.report += std::string(protocolName(views[i].protocol)) +
                     " cannot show who made a mapping: Quorvel asks it to remove this PC's " +
                     sys::transportName(options.transport) + " " + std::to_string(options.port) +
                     " mapping, whoever made it.\n";
    remove(i);
    return result;
  }
  result.report = "No router gave answers Quorvel can go by: nothing removed.\n";
  return result;
}

}  // namespace diagnose
