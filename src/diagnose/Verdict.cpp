// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Verdict.h"

#include "diagnose/AddressRange.h"

namespace diagnose {

namespace {

constexpr char kNoRouterHelp[] =
    " Forwarding on your router cannot help: ask your provider for a public IPv4 address or a "
    "forwarded port, or use IPv6.";

std::string thisPc(const DiagnosisFacts& facts) {
  std::string lan = facts.router ? facts.router->lanAddress : "";
  return (lan.empty() ? "this PC" : lan) + ":" + std::to_string(kCheckedPort);
}

Verdict secondNat(std::string why) {
  return {VerdictKind::SecondNat, "A second NAT: " + why + "." + kNoRouterHelp};
}

}  // namespace

Verdict decideVerdict(const DiagnosisFacts& facts) {
  const std::string port = std::to_string(kCheckedPort);
  switch (facts.outcome) {
    case CheckOutcome::NotRun:
      return {VerdictKind::CheckNotRun,
              "The check could not run: Quorvel could not listen on UDP port " + port +
                  " of this PC (another program may hold it)."};
    case CheckOutcome::FirewallRefused:
      return {VerdictKind::HostFirewall,
              "The firewall on this PC refused Quorvel's request (10013): allow quorvel-check "
              "network access, then check again."};
    case CheckOutcome::Reachable:
      if (facts.mappingAddedByQuorvel)
        return {VerdictKind::Forwarded,
                "Forwarded and reachable with the mapping Quorvel asked the router for: the "
                "router takes automatic mappings. Forward UDP port " +
                    port + " to " + thisPc(facts) + " in the router's settings to make it last" +
                    (facts.mappingKept ? " (Quorvel's mapping ends with its one-hour lease)."
                                       : ", or keep Quorvel's with --keep-mapping.")};
      return {VerdictKind::Forwarded,
              "Forwarded and reachable: UDP datagrams to port " + port + " reach this PC."};
    case CheckOutcome::NoData:
      break;
  }

  const RouterView* router = facts.router ? &*facts.router : nullptr;
  if (router && !router->externalAddress.empty() && !isPublic(router->externalAddress)) {
    AddressRange range = classifyAddress(router->externalAddress);
    return secondNat("your router's external address " + router->externalAddress + " is a " +
                     describeRange(range) +
                     " address, so another NAT sits between it and the "
                     "internet");
  }
  if (!facts.publicAddress)
    return {VerdictKind::ServiceNotAsked,
            "The test service could not be asked" +
                (facts.firstRow.empty() ? std::string() : " (" + facts.firstRow + ")") +
                ", so Quorvel cannot tell whether port " + port + " is forwarded."};
  if (router && router->externalAddress.empty())
    return secondNat("your router has no public address of its own (" +
                     router->externalAddressProblem + "), yet the internet sees you as " +
                     *facts.publicAddress + " through another NAT");
  // An IPv6 reply says nothing about the router's IPv4 side.
  if (router && classifyAddress(*facts.publicAddress) != AddressRange::NotIPv4 &&
      router->externalAddress != *facts.publicAddress)
    return secondNat("your router's external address is " + router->externalAddress +
                     ", but the internet sees you as " + *facts.publicAddress);

  if (!router)
    return {VerdictKind::NoRouterAnswered,
            "No router answered UPnP IGD or NAT-PMP: forward UDP port " + port +
                " to this PC in the router's settings. If it is forwarded already, a firewall on "
                "the way or on this PC drops the datagrams."};
  switch (router->mapping) {
    case MappingState::None:
      return {VerdictKind::NoMapping,
              "No mapping on the router: forward UDP port " + port + " to " + thisPc(facts) +
                  " in the router's settings, or let Quorvel ask the router with --map."};
    case MappingState::ToOtherDevice:
      return {VerdictKind::MappedElsewhere,
              "The router forwards UDP port " + port + " to another device (" + router->mappedTo +
                  "): change it to " + thisPc(facts) + " in the router's settings."};
    case MappingState::ToThisPc:
      return {VerdictKind::MappedButNothingArrives,
              "The router forwards UDP port " + port +
                  " to this PC, but nothing arrives: a firewall on the way or on this PC drops "
                  "it. Allow incoming UDP " +
                  port + " in this PC's firewall."};
    case MappingState::Unknown:
      break;
  }
  return {VerdictKind::MappingUnknown,
          "The router answers " + router->protocol + " but cannot say whether UDP port " + port +
              " is forwarded: forward it to " + thisPc(facts) +
              " in the router's settings, or let Quorvel ask the router with --map."};
}

const char* verdictKey(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Forwarded:
      return "forwarded";
    case VerdictKind::NoMapping:
      return "no-mapping";
    case VerdictKind::MappedElsewhere:
      return "mapped-elsewhere";
    case VerdictKind::MappedButNothingArrives:
      return "mapped-but-nothing-arrives";
    case VerdictKind::MappingUnknown:
      return "mapping-unknown";
    case VerdictKind::SecondNat:
      return "second-nat";
    case VerdictKind::NoRouterAnswered:
      return "no-router";
    case VerdictKind::HostFirewall:
      return "host-firewall";
    case VerdictKind::ServiceNotAsked:
      return "service-not-asked";
    case VerdictKind::CheckNotRun:
      break;
  }
  return "check-not-run";
}

}  // namespace diagnose
