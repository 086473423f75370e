// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Diagnosis.h"

#include <atomic>
#include <future>
#include <thread>

#include "diagnose/BoundedCall.h"
#include "diagnose/ChangeUndo.h"
#include "diagnose/DefaultGateway.h"
#include "diagnose/DiagnosisLimit.h"
#include "diagnose/Ipv6Diagnosis.h"
#include "diagnose/LeaveInPlace.h"
#include "diagnose/MappingLease.h"
#include "diagnose/Progress.h"
#include "diagnose/RequestProblem.h"
#include "diagnose/RouterDiscovery.h"
#include "diagnose/RouterReplyLimit.h"
#include "diagnose/ServiceReply.h"

namespace diagnose {

namespace {

constexpr std::chrono::milliseconds kStopPoll{50};
// The NAT behaviour tests end within about a second of a server that
// answers; past this the verdict goes without them.
constexpr std::chrono::milliseconds kNatTestsLimit{2500};

std::string seconds(std::chrono::milliseconds limit) {
  std::string text = std::to_string(limit.count() / 1000);
  if (limit.count() % 1000) {
    text += '.';
    text += std::to_string(limit.count() % 1000 / 100);
  }
  return text + " s";
}

// Two protocols that name different external addresses cannot both speak
// for this PC's router; PCP and NAT-PMP always ask the default gateway.
void crossCheckExternalAddresses(std::vector<RouterView>& routers) {
  const RouterView* portControl = nullptr;
  for (const auto& view : routers)
    if (isPortControl(view.protocol) && view.usable() && !view.externalAddress.empty())
      portControl = &view;
  if (!portControl) return;
  for (auto& view : routers)
    if (&view != portControl && view.usable() && !view.externalAddress.empty() &&
        view.externalAddress != portControl->externalAddress)
      view.nonsense = "its external address " + view.externalAddress + " differs from the one " +
                      protocolName(portControl->protocol) + " gives at the default gateway (" +
                      portControl->externalAddress + ")";
}

// Whether a VPN carries the traffic to the test service: it leaves from
// another address than the one this PC has on the network where the router
// answered (or, with no router, towards the default gateway), whatever the
// default route says (OpenVPN's two half-default routes and wg-quick's
// policy rule leave it in place). Without either, a tunnel's kind or name
// tells.
bool carriedByVpn(const LocalRoute& toService, const std::string& lanAddress) {
  // A service on this PC itself (a demo, a test) is reached by loopback.
  if (toService.sourceAddress.rfind("127.", 0) == 0) return false;
  if (!lanAddress.empty() && !toService.sourceAddress.empty())
    return toService.sourceAddress != lanAddress;
  return toService.tunnel;
}

// This PC's address on its router's network: as the router that answered
// saw it, else towards the default gateway; empty when neither is known.
std::string addressOnTheRouterNetwork(const std::vector<RouterView>& routers,
                                      const std::optional<std::size_t>& answering) {
  if (answering && !routers[*answering].lanAddress.empty()) return routers[*answering].lanAddress;
  for (const auto& view : routers)
    if (view.answered && !view.lanAddress.empty()) return view.lanAddress;
  const std::string gateway = defaultGatewayAddress();
  if (gateway.empty()) return {};
  auto towardsGateway = routeTowards(gateway);
  return towardsGateway ? towardsGateway->sourceAddress : std::string();
}

// The interface this PC reaches its router by: towards the router that
// answered, else the default gateway; empty when neither is known.
std::string interfaceToTheRouter(const std::vector<RouterView>& routers,
                                 const std::optional<std::size_t>& answering) {
  std::string router = answering ? routers[*answering].routerAddress : std::string();
  if (router.empty()) router = defaultGatewayAddress();
  auto route = routeTowards(router);
  return route ? route->interfaceName : std::string();
}

std::string describeUndo(const MappingChange& undone) {
  if (undone.done()) return "Quorvel removed the mapping it had added to the router.";
  if (!undone.leftInPlace) return "Quorvel had added no mapping to the router.";
  return "The mapping Quorvel added is still on the router: " + undone.detail + ".";
}

std::string describePinholeUndo(const MappingChange& undone) {
  if (undone.done()) return " Quorvel removed the IPv6 pinhole it had opened.";
  if (!undone.leftInPlace) return "";
  return " The IPv6 pinhole Quorvel opened is still on the router: " + undone.detail + ".";
}

// Watches for a stop request, and for the end of kDiagnosisLimit: either
// removes what this run may have added to the router and ends the program,
// even while a check blocks.
class StopWatcher {
 public:
  StopWatcher(const DiagnosisHost& host, std::uint16_t port, ChangeUndo& undo,
              ChangeUndo& pinholeUndo)
      : thread_([this, &host, port, &undo, &pinholeUndo,
                 deadline = std::chrono::steady_clock::now() + kDiagnosisLimit] {
          while (!done_) {
            int status = host.stopRequest ? host.stopRequest() : 0;
            bool overtime = std::chrono::steady_clock::now() >= deadline;
            if (status || overtime) {
              DiagnosisEnd end{.reason = status ? EndReason::Stopped : EndReason::TimeLimit,
                               .exitStatus = status ? status : host.overtimeStatus,
                               .port = port,
                               .mappingUndone = undo.undo(),
                               .pinholeUndone = pinholeUndo.undo()};
              std::string why =
                  status ? "stopped: "
                         : "the diagnosis took longer than " +
                               std::to_string(kDiagnosisLimit.count()) +
                               " s (the test service or the router did not finish), so it ends: ";
              end.message =
                  why + describeUndo(end.mappingUndone) + describePinholeUndo(end.pinholeUndone);
              host.endProgram(end);
              return;
            }
            std::this_thread::sleep_for(kStopPoll);
          }
        }) {}
  ~StopWatcher() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

Diagnosis diagnose(const DiagnosisHost& host, const DiagnoseOptions& options,
                   std::vector<std::unique_ptr<RouterGateway>> ownedGateways,
                   std::vector<std::string> notTried) {
  Progress progress;
  Diagnosis result;
  result.port = options.port;
  result.transport = options.transport;
  const std::string namedPort =
      std::string(sys::transportName(options.transport)) + " port " + std::to_string(options.port);
  ChangeUndo undo(mappingSubject(), kRouterReplyLimit);
  ChangeUndo pinholeUndo(pinholeSubject(), kRouterReplyLimit);
  StopWatcher watcher(host, options.port, undo, pinholeUndo);
  auto runCheck = [&] {
    progress.say("checking " + namedPort + " ...");
    result.check = host.check();
  };
  // The checks over IPv6 take a listener and a request of their own, and
  // need nothing of the IPv4 part: they run beside it from the start. They
  // and the NAT tests send datagrams: a TCP diagnosis has neither.
  const bool udp = options.transport == sys::Transport::Udp;
  const bool withIpv6 = udp && host.checkIpv6 && !options.ipv4Only;
  std::future<Ipv6Checks> ipv6Checks;
  if (withIpv6)
    ipv6Checks = std::async(std::launch::async, [&host, &progress, port = options.port] {
      return checkOverIpv6(host, port, progress);
    });

  // So do the NAT behaviour tests, from ports of their own.
  std::optional<BoundedCall<nat::NatResult>> natTests;
  if (udp && host.natBehaviour) natTests.emplace(host.natBehaviour);
  const auto natTestsDeadline = std::chrono::steady_clock::now() + kNatTestsLimit;

  std::vector<std::shared_ptr<RouterGateway>> gateways;
  for (auto& gateway : ownedGateways) gateways.push_back(std::move(gateway));
  result.notTried = std::move(notTried);
  if (!gateways.empty())
    progress.say("looking for the router (UPnP IGD, PCP/NAT-PMP), up to " +
                 seconds(options.discoveryLimit) + " ...");
  // The router is asked while the check waits for the service's datagram.
  RouterDiscovery discovery(gateways, options.discoveryLimit);
  // With --map the mapping comes before the check: a datagram that a router
  // dropped leaves a connection-tracking entry behind (about 30 s on Linux),
  // and a mapping added then does not apply to the next datagram from the
  // same sender.
  if (!options.map) runCheck();
  result.routers = discovery.views();
  crossCheckExternalAddresses(result.routers);

  // A protocol that erred over the external address knows less of the
  // router than one that named it: the verdict goes by the latter.
  std::optional<std::size_t> answering;
  for (std::size_t i = 0; i < result.routers.size() && !answering; ++i)
    if (result.routers[i].usable() &&
        result.routers[i].externalAddressGap != ExternalAddressGap::RouterError)
      answering = i;
  for (std::size_t i = 0; i < result.routers.size() && !answering; ++i)
    if (result.routers[i].usable()) answering = i;

  // Decided by the route to the test service before anything is mapped: a
  // mapping on the router cannot help what goes through a VPN.
  if (host.serviceRoute) result.serviceRoute = host.serviceRoute();
  if (result.serviceRoute)
    result.throughVpn =
        carriedByVpn(*result.serviceRoute, addressOnTheRouterNetwork(result.routers, answering));

  MappingAttempt& attempt = result.mapping;
  std::optional<std::size_t> mappedBy;
  if (options.map) {
    attempt.requested = true;
    const RouterView* router = answering ? &result.routers[*answering] : nullptr;
    if (result.throughVpn)
      attempt.skipped =
          "this PC's traffic to the test service goes through the VPN on " +
          (result.serviceRoute->interfaceName.empty() ? std::string("another interface")
                                                      : result.serviceRoute->interfaceName) +
          ", where no mapping on the router can help";
    else if (!router)
      attempt.skipped = "no router gave answers Quorvel can go by";
    else if (router->mapping == MappingState::ToThisPc)
      attempt.skipped = "the router has one to this PC already";
    else if (router->mapping == MappingState::ToOtherDevice ||
             router->mapping == MappingState::ToThisPcElsePort ||
             router->mapping == MappingState::Disabled)
      attempt.skipped = "the router has a mapping for " +
                        std::string(sys::transportName(options.transport)) + " " +
                        std::to_string(options.port) + " already; Quorvel leaves it alone";
    for (std::size_t i = 0; attempt.skipped.empty() && i < gateways.size(); ++i) {
      if (!result.routers[i].usable()) continue;
      const RouterProtocol protocol = result.routers[i].protocol;
      progress.say("asking the router (" + std::string(protocolName(protocol)) + ") for " +
                   namedPort + " to this PC ...");
      BoundedCall<MappingChange> add(
          [gateway = gateways[i],
           lease = leaseToAsk(protocol, options.keepMapping, options.leaseSeconds)] {
            return gateway->addMapping(lease, kRouterReplyLimit);
          });
      undo.expect(gateways[i], add, kLateAnswerLimit,
                  [before = result.routers, adding = result.routers[i],
                   port = options.port](const std::optional<MappingChange>& added) {
                    return whyLeaveInPlace(before, adding, added, port);
                  });
      auto answer = add.waitUntil(std::chrono::steady_clock::now() + kRouterReplyLimit);
      MappingChange change = answer ? *answer
                                    : MappingChange{.outcome = ChangeOutcome::NoAnswer,
                                                    .detail = "the router did not answer within " +
                                                              seconds(kRouterReplyLimit)};
      change.mayHaveExistedBefore =
          (change.done() || change.noAnswer()) &&
          !whyLeaveInPlace(result.routers, result.routers[i], answer, options.port).empty();
      attempt.tries.push_back({protocol, change});
      if (change.done() || change.noAnswer()) {
        // A request without an answer may still have been carried out: it is
        // undone like one that was, and no second protocol is asked.
        mappedBy = i;
        attempt.protocol = protocol;
        attempt.added = change;
        break;
      }
    }
    runCheck();
  }

  const check::CheckResult& found = result.check.result;
  // Only a reply the service gave as asked names the public address.
  if (found.serviceAnswered()) result.publicAddress = publicAddressFromReply(found.body);
  DiagnosisFacts facts;
  facts.port = options.port;
  facts.transport = options.transport;
  facts.outcome = found.outcome;
  facts.lateDatagram = found.lateDatagram;
  facts.requestProblem = describeRequestProblem(found);
  facts.publicAddress = result.publicAddress;
  if (attempt.added.done()) answering = mappedBy;
  if (answering) {
    const RouterView& view = result.routers[*answering];
    facts.router = view;
    result.routerUsed = view.routerAddress + " (" + protocolName(view.protocol) + ")";
    if (attempt.added.done()) {
      facts.router->mapping = MappingState::ToThisPc;
      facts.grantedPort = attempt.added.externalPort;
      facts.grantedLeaseSeconds = attempt.added.leaseSeconds;
    }
  } else {
    for (const auto& view : result.routers)
      if (view.answered && !facts.unusableRouter) facts.unusableRouter = view;
  }
  for (const auto& view : result.routers) {
    if (facts.thisPcAddress.empty()) facts.thisPcAddress = view.lanAddress;
  }
  facts.gatewayAddress = defaultGatewayAddress();
  if (result.throughVpn) facts.vpnRoute = result.serviceRoute;
  facts.mappingRefused = !attempt.added.done() && !attempt.tries.empty();
  if (facts.mappingRefused)
    for (const auto& tried : attempt.tries)
      facts.mappingRefusal += (facts.mappingRefusal.empty() ? "" : "; ") +
                              std::string(protocolName(tried.protocol)) + ": " +
                              tried.answer.detail;
  facts.mappingAddedByQuorvel = attempt.added.done();
  facts.mappingKept = options.keepMapping && attempt.added.done();
  result.verdict = decideVerdict(facts);

  if (mappedBy) {
    bool keepHelps = result.verdict.kind != VerdictKind::SecondNat &&
                     result.verdict.kind != VerdictKind::OtherPortGranted;
    if (options.keepMapping && attempt.added.done() && keepHelps) {
      undo.keep();
      attempt.kept = true;
    } else {
      progress.say("removing the mapping ...");
      MappingChange undone = undo.undo();
      attempt.removed = undone.done();
      attempt.removal = undone.detail;
      attempt.leftInPlace = undone.leftInPlace;
      if (options.keepMapping && !keepHelps)
        attempt.removal +=
            " (not kept: it cannot make port " + std::to_string(options.port) + " reachable here)";
      // A mapping left in place lasts its lease, whatever was asked for.
      bool left = undone.leftInPlace;
      if (facts.mappingKept != left) {
        facts.mappingKept = left;
        result.verdict = decideVerdict(facts);
      }
    }
  }

  if (natTests) {
    result.nat = natTests->waitUntil(natTestsDeadline);
    if (result.nat) {
      facts.peerReach = nat::peerReachOf(*result.nat);
      result.verdict = decideVerdict(facts);
    }
  }

  if (withIpv6) {
    result.ipv6 = diagnoseIpv6(host, options, ipv6Checks.get(),
                               interfaceToTheRouter(result.routers, answering), result.routers,
                               gateways, pinholeUndo, progress, kRouterReplyLimit);
    // Behind a second NAT, IPv6 is advised only when it was checked and works.
    const check::Ipv6CheckReport& ipv6 = result.ipv6.check;
    if (ipv6.tried() && ipv6.check.result.outcome == check::CheckOutcome::Reachable) {
      facts.ipv6Reachable = true;
      result.verdict = decideVerdict(facts);
    }
  }
  return result;
}

}  // namespace diagnose
