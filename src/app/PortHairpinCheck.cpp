// SPDX-License-Identifier: Apache-2.0
#include "app/PortHairpinCheck.h"

#include "diagnose/ServiceReply.h"
#include "nat/NatReport.h"
#include "nat/PortHairpin.h"
#include "net/AddressText.h"
#include "sys/DefaultRoute.h"
#include "sys/Resolver.h"

namespace {

// Writes address:port, the form in which both endpoints appear in the printed advice.
std::string endpointText(const sys::Endpoint& endpoint) {
  return addressText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

// A coarse filter: digits and dots pass, so "1.2" gets through and is left to resolveIpv4 to
// judge, while a letter or an IPv6 colon fails here.
bool isDottedIpv4(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::optional<PortHairpinFinding> checkPortHairpin(const check::CheckResult& result,
                                                   std::uint16_t port) {
  if (result.outcome != check::CheckOutcome::Reachable || !result.serviceAnswered())
    return std::nullopt;
  auto address = diagnose::publicAddressFromReply(result.body);
  PortHairpinFinding finding;
  // Only a literal: the reply's text must never send us to a name lookup.
  if (!address || !isDottedIpv4(*address) ||
      sys::resolveIpv4(*address, finding.publicEndpoint.address) != sys::kNoError)
    return std::nullopt;
  finding.publicEndpoint.port = port;
  // Without a local address towards the public one, lanEndpoint stays empty and the probe still
  // runs.
  if (auto lan = sys::localAddressTowards(finding.publicEndpoint.address))
    finding.lanEndpoint = sys::Endpoint{*lan, port};
  // The probe opens the port anew, so the check's own listener must have let go of it by now; a
  // port that cannot be opened is reported as unknown.
  finding.hairpinning = nat::probePortHairpin(finding.publicEndpoint, port);
  return finding;
}

std::string portHairpinText(const PortHairpinFinding& finding) {
  std::string text = std::string("Hairpinning: ") + nat::hairpinningKey(finding.hairpinning);
  switch (finding.hairpinning) {
    case nat::Hairpinning::yes:
      return text + " (players on your own network can use the public address " +
             endpointText(finding.publicEndpoint) + " too)\n";
    case nat::Hairpinning::no:
      text += " (the router does not loop " + endpointText(finding.publicEndpoint) + " back)\n";
      text += nat::kHairpinAdvice;
      // With no LAN address known, the advice ends without one.
      if (finding.lanEndpoint) text += " " + endpointText(*finding.lanEndpoint);
      return text + "\n";
    case nat::Hairpinning::unknown:
      // Leaves the switch for the closing text, which names the port alone.
      break;
  }
  return text + " (port " + std::to_string(finding.publicEndpoint.port) +
         " could not be opened again to test it)\n";
}
