// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Diagnosis.h"

#include <functional>
#include <iostream>
#include <memory>

#include "diagnose/BoundedCall.h"
#include "diagnose/DiagnosisReport.h"
#include "diagnose/Progress.h"
#include "diagnose/RouterGateway.h"
#include "diagnose/ServiceReply.h"
#include "diagnose/WindowCheck.h"

namespace diagnose {

namespace {

// How long the router may take over its answers once it has been found,
// and over a mapping request or removal.
constexpr std::chrono::milliseconds kRouterReplyLimit{3000};

MappingChange boundedMappingChange(std::function<MappingChange()> change) {
  BoundedCall<MappingChange> call(std::move(change));
  auto done = call.waitUntil(std::chrono::steady_clock::now() + kRouterReplyLimit);
  if (done) return *done;
  return {false, "the router did not answer within " +
                     std::to_string(kRouterReplyLimit.count() / 1000) + " s"};
}

std::string seconds(std::chrono::milliseconds limit) {
  std::string text = std::to_string(limit.count() / 1000);
  if (limit.count() % 1000) text += "." + std::to_string(limit.count() % 1000 / 100);
  return text + " s";
}

}  // namespace

Diagnosis diagnose(TForm1& form, TApplication& application, HeadlessBackend& backend,
                   const DiagnoseOptions& options) {
  Progress progress;
  Diagnosis result;
  auto runCheck = [&] {
    progress.say("checking UDP port " + std::to_string(kCheckedPort) + " ...");
    result.check = runWindowCheck(form, application, backend);
  };
  // With --map the mapping comes before the check: a datagram that a router
  // dropped leaves a connection-tracking entry behind (about 30 s on Linux),
  // and a mapping added then does not apply to the next datagram from the
  // same sender.
  if (!options.map) runCheck();

  std::vector<std::shared_ptr<RouterGateway>> gateways;
  for (auto& gateway : makeRouterGateways()) gateways.push_back(std::move(gateway));
  result.notTried = protocolsNotTried();
  if (!gateways.empty())
    progress.say("looking for the router (UPnP IGD, NAT-PMP), up to " +
                 seconds(options.discoveryLimit) + " ...");
  // The protocols wait side by side, so no router at all costs one limit; a
  // router that answers the search and then stalls costs kRouterReplyLimit more.
  auto deadline = std::chrono::steady_clock::now() + options.discoveryLimit + kRouterReplyLimit;
  std::vector<BoundedCall<RouterView>> discoveries;
  for (auto& gateway : gateways)
    discoveries.emplace_back(
        [gateway, limit = options.discoveryLimit] { return gateway->discover(limit); });
  for (std::size_t i = 0; i < gateways.size(); ++i) {
    auto view = discoveries[i].waitUntil(deadline);
    if (!view) {
      view.emplace();
      view->protocol = gateways[i]->protocol();
      view->failure = "the router answered the search, then stopped answering";
      gateways[i].reset();  // its call still runs; Quorvel asks it nothing more
    }
    result.routers.push_back(std::move(*view));
  }

  int answering = -1;
  for (std::size_t i = 0; i < result.routers.size() && answering < 0; ++i)
    if (result.routers[i].answered) answering = static_cast<int>(i);

  if (options.map) {
    MappingAttempt& attempt = result.mapping;
    attempt.requested = true;
    const RouterView* router =
        answering >= 0 ? &result.routers[static_cast<std::size_t>(answering)] : nullptr;
    if (!router)
      attempt.skipped = "no router answered";
    else if (router->mapping == MappingState::ToThisPc)
      attempt.skipped = "the router has one to this PC already";
    else if (router->mapping == MappingState::ToOtherDevice)
      attempt.skipped = "the router forwards UDP 8014 to another device; Quorvel leaves it alone";
    std::size_t mappedBy = gateways.size();
    for (std::size_t i = 0; attempt.skipped.empty() && i < gateways.size(); ++i) {
      if (!result.routers[i].answered) continue;
      attempt.protocol = result.routers[i].protocol;
      progress.say("asking the router (" + attempt.protocol + ") for UDP " +
                   std::to_string(kCheckedPort) + " to this PC ...");
      attempt.added = boundedMappingChange([gateway = gateways[i], lease = options.leaseSeconds] {
        return gateway->addMapping(lease, kRouterReplyLimit);
      });
      if (attempt.added.done) {
        mappedBy = i;
        answering = static_cast<int>(i);
        break;
      }
    }
    runCheck();
    if (mappedBy < gateways.size()) {
      if (options.keepMapping) {
        attempt.kept = true;
      } else {
        progress.say("removing the mapping ...");
        attempt.removed = boundedMappingChange(
            [gateway = gateways[mappedBy]] { return gateway->removeMapping(kRouterReplyLimit); });
      }
    }
  }

  const CheckReport& check = result.check;
  result.publicAddress = publicAddressFromRows(check.rows);
  DiagnosisFacts facts;
  facts.outcome = outcomeOf(check);
  facts.firstRow = check.rows.empty() ? "" : check.rows.front();
  facts.publicAddress = result.publicAddress;
  if (answering >= 0) {
    facts.router = result.routers[static_cast<std::size_t>(answering)];
    if (result.mapping.added.done) facts.router->mapping = MappingState::ToThisPc;
  }
  facts.mappingAddedByQuorvel = result.mapping.added.done;
  facts.mappingKept = result.mapping.kept;
  result.verdict = decideVerdict(facts);
  return result;
}

int exitStatusOf(const Diagnosis& diagnosis) {
  switch (outcomeOf(diagnosis.check)) {
    case CheckOutcome::Reachable:
      return 0;
    case CheckOutcome::NoData:
      // As without --diagnose: 5 when the service could not be asked.
      return diagnosis.check.serviceReplyCode == 200 ? 1 : 5;
    case CheckOutcome::FirewallRefused:
      return 3;
    case CheckOutcome::NotRun:
      break;
  }
  return 4;
}

int runDiagnosis(TForm1& form, TApplication& application, HeadlessBackend& backend,
                 const DiagnoseOptions& options, bool json) {
  Diagnosis result = diagnose(form, application, backend, options);
  std::cout << (json ? reportAsJson(result) : reportAsText(result)) << std::flush;
  return exitStatusOf(result);
}

}  // namespace diagnose
