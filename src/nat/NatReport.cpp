// SPDX-License-Identifier: Apache-2.0
#include "nat/NatReport.h"

#include "net/AddressText.h"
#include "sys/SocketErrorText.h"

namespace nat {

namespace {

// Puts a probe's result into words three ways: a report of several lines, a one-line summary and a
// JSON object. The short keys serve the JSON and the summary, while the longer lines with
// explanations serve the text report. The text forms first look at how the probe ended, because an
// early end leaves nothing more to tell than its cause. What peers can do is worked out afresh
// from the result through peerReachOf.
std::string endpointText(const sys::Endpoint& endpoint) {
  return addressText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

// These keys are part of the JSON output, so changing one changes what its readers see.
const char* behaviourKey(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::endpointIndependent:
      return "endpoint-independent";
    case Behaviour::addressDependent:
      return "address-dependent";
    case Behaviour::addressAndPortDependent:
      return "address-and-port-dependent";
    case Behaviour::unknown:
      break;
  }
  return "unknown";
}

const char* peerReachKey(PeerReach reach) {
  switch (reach) {
    case PeerReach::directAfterContact:
      return "direct-after-contact";
    case PeerReach::contactedPortOnly:
      return "contacted-port-only";
    case PeerReach::relayNeeded:
      return "relay-needed";
    case PeerReach::unknown:
      break;
  }
  return "unknown";
}

const char* endKey(ProbeEnd end) {
  switch (end) {
    case ProbeEnd::done:
      return "done";
    case ProbeEnd::portNotOpened:
      return "port-not-opened";
    case ProbeEnd::hostNotFound:
      return "host-not-found";
    case ProbeEnd::noAnswer:
      return "no-answer";
    case ProbeEnd::notRfc5780:
      return "not-rfc5780";
  }
  // Every enumerator returns above; only a value outside the enum gets here.
  return "done";
}

// Gives "socket error 5: words" when the system layer has words for the code, otherwise just
// "socket error 5".
std::string errorText(sys::SocketErrorCode code) {
  std::string text = "socket error " + std::to_string(code);
  if (auto words = sys::socketErrorText(code); !words.empty()) text += ": " + std::string(words);
  return text;
}

std::string mappingLine(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::endpointIndependent:
      return "endpoint-independent (one public port for every destination)";
    case Behaviour::addressDependent:
      return "address-dependent (a public port for each destination address)";
    case Behaviour::addressAndPortDependent:
      return "address-and-port-dependent (a public port for each destination)";
    case Behaviour::unknown:
      break;
  }
  return "unknown (the server did not answer every test)";
}

std::string filteringLine(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::endpointIndependent:
      return "endpoint-independent (anybody's datagrams come in)";
    case Behaviour::addressDependent:
      return "address-dependent (datagrams from any port of a host this PC sent to)";
    case Behaviour::addressAndPortDependent:
      return "address-and-port-dependent (datagrams only from the address and port this PC "
             "sent to)";
    // The probe leaves filtering unknown when an answer came from an unexpected endpoint, since it
    // then proves nothing about the NAT.
    case Behaviour::unknown:
      break;
  }
  return "unknown (the server answered from where it was not asked to)";
}

}  // namespace

// Returns an empty string for unknown, which reportAsText takes as a sign to leave the line out.
std::string peerReachText(PeerReach reach) {
  switch (reach) {
    case PeerReach::directAfterContact:
      return "peers can reach you directly after you contact them";
    case PeerReach::contactedPortOnly:
      return "only peers you contacted, from the port you contacted";
    case PeerReach::relayNeeded:
      return "direct connections will mostly fail: a relay is needed";
    case PeerReach::unknown:
      break;
  }
  return {};
}

// The same word goes into the text report, the summary and the JSON.
const char* hairpinningKey(Hairpinning hairpinning) {
  switch (hairpinning) {
    case Hairpinning::yes:
      return "yes";
    case Hairpinning::no:
      return "no";
    case Hairpinning::unknown:
      break;
  }
  return "unknown";
}

// Each line ends in a newline, including the last. The first line names the server and local port
// whatever the outcome, so a failure report also shows what was tried.
std::string reportAsText(const NatResult& result) {
  std::string text = "STUN server: " + endpointText(result.server) + ", from UDP port " +
                     std::to_string(result.localPort) + "\n";
  switch (result.end) {
    case ProbeEnd::portNotOpened:
      return text + "UDP port " + std::to_string(result.localPort) + " could not be opened (" +
             errorText(result.error) + ")\n";
    case ProbeEnd::hostNotFound:
      return text + "The STUN server's name could not be resolved (" + errorText(result.error) +
             ")\n";
    case ProbeEnd::noAnswer:
      return text + "The STUN server did not answer\n";
    // A server without a second address still yielded a mapped address and a hairpinning test, so
    // the report goes on as for a complete run.
    case ProbeEnd::notRfc5780:
    case ProbeEnd::done:
      break;
  }
  // May be missing even though the server answered, as the answer need not have held a mapped
  // address.
  if (result.publicAddress) text += "Public address: " + endpointText(*result.publicAddress) + "\n";
  if (result.end == ProbeEnd::notRfc5780)
    text +=
        "The STUN server has no second address (no OTHER-ADDRESS): mapping and filtering "
        "cannot be tested\n";
  else
    text += "Mapping: " + mappingLine(result.mapping) +
            "\nFiltering: " + filteringLine(result.filtering) + "\n";
  text += std::string("Hairpinning: ") + hairpinningKey(result.hairpinning) + "\n";
  // After notRfc5780 the probe leaves mapping unknown, so the reach is unknown too and no line is
  // added.
  if (auto reach = peerReachText(peerReachOf(result)); !reach.empty()) text += reach + "\n";
  // Advice follows a definite no only; an untested hairpin gets none.
  if (result.hairpinning == Hairpinning::no) text += std::string(kHairpinAdvice) + "\n";
  return text;
}

std::string reportAsJson(const NatResult& result) {
  // Called without an indent, dump writes the whole object on one line.
  return reportAsJsonObject(result).dump() + "\n";
}

// One line without a final newline, so it can be put into other text. After an early end it gives
// the cause in place of the verdicts.
std::string behaviourSummary(const NatResult& result) {
  switch (result.end) {
    case ProbeEnd::portNotOpened:
      return "no local port could be opened (" + errorText(result.error) + ")";
    case ProbeEnd::hostNotFound:
      return "the STUN server's name could not be resolved (" + errorText(result.error) + ")";
    case ProbeEnd::noAnswer:
      return "the STUN server " + endpointText(result.server) + " did not answer";
    // Unlike the text report, this gives no reason for the missing verdicts: mapping and filtering
    // simply read as unknown.
    case ProbeEnd::notRfc5780:
    case ProbeEnd::done:
      break;
  }
  return "mapping " + std::string(behaviourKey(result.mapping)) + ", filtering " +
         behaviourKey(result.filtering) + ", hairpinning " + hairpinningKey(result.hairpinning) +
         " (STUN server " + endpointText(result.server) + ")";
}

// Writes the same set of keys for every outcome, so a reader can rely on them being there; the
// verdicts read "unknown" where a test did not run.
nlohmann::json reportAsJsonObject(const NatResult& result) {
  nlohmann::json out;
  out["result"] = endKey(result.end);
  out["stunServer"] = endpointText(result.server);
  out["port"] = result.localPort;
  // Null stands for no error, and otherwise the bare code is given without its words.
  out["socketError"] =
      result.error == sys::kNoError ? nlohmann::json() : nlohmann::json(result.error);
  // Null when no mapped address is known, rather than an empty string.
  out["publicAddress"] =
      result.publicAddress ? nlohmann::json(endpointText(*result.publicAddress)) : nlohmann::json();
  out["mapping"] = behaviourKey(result.mapping);
  out["filtering"] = behaviourKey(result.filtering);
  out["hairpinning"] = hairpinningKey(result.hairpinning);
  out["peerReach"] = peerReachKey(peerReachOf(result));
  return out;
}

}  // namespace nat
