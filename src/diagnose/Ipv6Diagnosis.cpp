// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Ipv6Diagnosis.h"

#include <atomic>
#include <memory>
#include <optional>

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterReplyLimit.h"

namespace diagnose {

Ipv6Checks checkOverIpv6(const DiagnosisHost& host, std::uint16_t port, const Progress& progress) {
  Ipv6Checks checks;
  progress.say("checking UDP port " + std::to_string(port) + " over IPv6 ...");
  checks.lasting = host.checkIpv6(check::Ipv6Source::Lasting);
  // The system sends from a temporary address beside the stable one: that
  // one is checked too, for what other programs meet.
  if (checks.lasting.tried() && checks.lasting.addressKind == check::Ipv6AddressKind::Stable) {
    progress.say("checking UDP port " + std::to_string(port) +
                 " over IPv6 at the temporary address ...");
    check::Ipv6CheckReport temporary = host.checkIpv6(check::Ipv6Source::Temporary);
    if (temporary.tried()) checks.temporary = std::move(temporary);
  }
  return checks;
}

Ipv6Diagnosis diagnoseIpv6(const DiagnosisHost& host, const DiagnoseOptions& options,
                           Ipv6Checks checks, const std::string& routerInterface,
                           const std::vector<RouterView>& routers,
                           const std::vector<std::shared_ptr<RouterGateway>>& gateways,
                           ChangeUndo& pinholeUndo, const Progress& progress,
                           std::chrono::milliseconds routerLimit) {
  Ipv6Diagnosis ipv6;
  ipv6.requested = true;
  ipv6.check = std::move(checks.lasting);
  ipv6.temporary = std::move(checks.temporary);
  Ipv6Facts ipv6Facts;
  ipv6Facts.port = options.port;
  ipv6Facts.temporary = ipv6.temporary;
  // The router that answered UPnP IGD may know its IPv6 firewall.
  std::optional<std::size_t> firewall;
  for (std::size_t i = 0; i < routers.size() && !firewall; ++i)
    if (routers[i].usable() && routers[i].ipv6FirewallKnown) firewall = i;
  if (firewall) ipv6Facts.router = routers[*firewall];
  // As for IPv4: another interface than the router's carries it (the LAN
  // itself may be a tunnel, PPPoE on this PC); with no router known, a
  // tunnel by its kind.
  const std::string& leavesBy = ipv6.check.interfaceName;
  if (routerInterface.empty() ? ipv6.check.tunnel
                              : !leavesBy.empty() && leavesBy != routerInterface)
    ipv6Facts.vpnInterface = leavesBy.empty() ? "another interface" : leavesBy;

  PinholeAttempt& pinhole = ipv6.pinhole;
  // Read by the undo, which the stop-request watcher may run.
  auto provenOwn = std::make_shared<std::atomic<bool>>(false);
  if (options.map) {
    pinhole.requested = true;
    const RouterView* upnp = firewall ? &routers[*firewall] : nullptr;
    // UPnP IGDv2 where it says its firewall takes pinholes, then PCP.
    std::vector<std::size_t> openers;
    if (upnp && gateways[*firewall] && upnp->ipv6FirewallEnabled && upnp->ipv6PinholesAllowed)
      openers.push_back(*firewall);
    for (std::size_t i = 0; i < routers.size(); ++i)
      if (routers[i].usable() && routers[i].protocol == RouterProtocol::Pcp && gateways[i])
        openers.push_back(i);
    if (!ipv6Facts.vpnInterface.empty())
      pinhole.skipped = "this PC's IPv6 traffic to the test service goes through the VPN on " +
                        ipv6Facts.vpnInterface + ", where no pinhole on the router can help";
    else if (!ipv6.check.tried())
      pinhole.skipped = "IPv6 was not checked";
    else if (ipv6.check.check.result.outcome == check::CheckOutcome::Reachable)
      pinhole.skipped = "UDP " + std::to_string(options.port) + " is reachable over IPv6 already";
    else if (ipv6.check.check.result.outcome != check::CheckOutcome::NoData)
      pinhole.skipped = "the IPv6 check did not get as far as a datagram";
    else if (upnp && !upnp->ipv6FirewallEnabled)
      pinhole.skipped = "the router says its IPv6 firewall is off";
    else if (upnp && !upnp->ipv6PinholesAllowed)
      pinhole.skipped = "the router allows no inbound pinholes";
    else if (openers.empty())
      pinhole.skipped = "no router offers IPv6 pinholes (UPnP IGDv2 or PCP)";
    for (std::size_t i : openers) {
      if (!pinhole.skipped.empty()) break;
      pinhole.protocol = routers[i].protocol;
      const std::string protocol = protocolName(routers[i].protocol);
      progress.say("asking the router (" + protocol + ") for an IPv6 pinhole for UDP " +
                   std::to_string(options.port) + " to this PC ...");
      // UPnP searches for the router again, over IPv6, first.
      auto limit = options.discoveryLimit + routerLimit;
      BoundedCall<MappingChange> add([gateway = gateways[i], address = ipv6.check.thisPcAddress,
                                      lease = options.leaseSeconds,
                                      search = options.discoveryLimit] {
        return gateway->addPinhole(address, lease, search);
      });
      // A pinhole is Quorvel's own only once a datagram came through with it
      // after none came without it: the router may have handed back one this
      // PC had before (miniupnpd renews it under its old ID), and no protocol
      // lists pinholes. Any other is left to end with its lease.
      pinholeUndo.expect(gateways[i], add, options.discoveryLimit + kLateAnswerLimit,
                         [provenOwn](const std::optional<MappingChange>&) -> std::string {
                           if (*provenOwn) return {};
                           return "the router may have handed back a pinhole this PC had before "
                                  "(nothing came through with it), so Quorvel leaves it in "
                                  "place; it ends with its lease";
                         });
      auto answer = add.waitUntil(std::chrono::steady_clock::now() + limit);
      pinhole.added = answer ? *answer
                             : MappingChange{.outcome = ChangeOutcome::NoAnswer,
                                             .detail = "the router did not answer within " +
                                                       std::to_string(limit.count() / 1000) + " s"};
      pinhole.tries.push_back(protocol + ": " + pinhole.added.detail);
      // A request without an answer may still have been carried out: no
      // second protocol is asked.
      if (pinhole.added.done() || pinhole.added.noAnswer()) break;
    }
    if (pinhole.added.done() || pinhole.added.noAnswer()) {
      ipv6.before = ipv6.check;
      progress.say("checking UDP port " + std::to_string(options.port) +
                   " over IPv6 through the pinhole ...");
      ipv6.check = host.checkIpv6(check::Ipv6Source::Lasting);
      bool reachable = ipv6.check.check.result.outcome == check::CheckOutcome::Reachable;
      if (reachable) *provenOwn = true;
      ipv6Facts.pinholeOpened = pinhole.added.done();
      ipv6Facts.reachableOnlyWithPinhole = reachable;
      if (options.keepMapping && pinhole.added.done() && reachable) {
        pinholeUndo.keep();
        pinhole.kept = ipv6Facts.pinholeKept = true;
      }
      // A request that got no answer is not suggested again.
      if (!pinhole.added.done() && !reachable) ipv6Facts.pinholeRefusal = pinhole.added.detail;
    } else if (!pinhole.tries.empty()) {
      for (const auto& tried : pinhole.tries)
        ipv6Facts.pinholeRefusal += (ipv6Facts.pinholeRefusal.empty() ? "" : "; ") + tried;
    } else if (ipv6.check.check.result.outcome != check::CheckOutcome::Reachable) {
      ipv6Facts.pinholeRefusal = pinhole.skipped;
    }
    if (!pinhole.tries.empty() && !pinhole.kept) {
      progress.say("removing the IPv6 pinhole ...");
      MappingChange undone = pinholeUndo.undo();
      pinhole.removed = undone.done();
      pinhole.removal = undone.detail;
    }
  }
  ipv6Facts.check = ipv6.check;
  ipv6.verdict = decideIpv6Verdict(ipv6Facts);
  return ipv6;
}

}  // namespace diagnose
