// SPDX-License-Identifier: Apache-2.0
#include "app/RangeOutput.h"

#include <nlohmann/json.hpp>

#include "nat/NatReport.h"
#include "net/AddressText.h"
#include "sys/CodePage.h"

namespace {

using check::CheckOutcome;

// These keys are the `outcome` values in the JSON, kept apart from the wording for people. NotRun
// leaves the switch and shares the last return, so a value outside the enum also yields a valid
// string.
const char* outcomeKey(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Reachable:
      return "reachable";
    case CheckOutcome::NoData:
      return "no-data";
    case CheckOutcome::ServiceNotAsked:
      return "service-not-asked";
    case CheckOutcome::FirewallRefused:
      return "firewall-refused";
    case CheckOutcome::NotRun:
      break;
  }
  return "not-run";
}

std::string holderText(const check::PortHolder& holder) {
  return (holder.program.empty() ? std::string("another program") : holder.program) + ", process " +
         std::to_string(holder.processId);
}

// What one UDP port's check found, in words made from its result.
std::string udpWords(const check::CheckResult& result) {
  switch (result.outcome) {
    case CheckOutcome::Reachable:
      return "reachable";
    case CheckOutcome::NoData:
      return "no datagram arrived (not forwarded, or dropped)";
    case CheckOutcome::FirewallRefused:
      return "the firewall on this PC refused the request (10013)";
    case CheckOutcome::ServiceNotAsked:
      // httpStatus stays -1 until a status line with a number is read, so a positive value means
      // the service did reply, for example with 503, and its own words can be shown. The line is
      // in the system's code page and is converted because this text is UTF-8.
      if (result.httpStatus > 0)
        return "unknown (the test service answered " + sys::codePageToUtf8(result.statusLine) + ")";
      return "unknown (the test service could not be asked)";
    case CheckOutcome::NotRun:
      break;
  }
  // Reached only for a check that did not run; the holder is optional, so it is tested before it
  // is dereferenced.
  if (result.portHolder)
    return "not checked (the port is in use: " + holderText(*result.portHolder) + ")";
  return "not checked";
}

std::string wordsFor(const RangeReport& report, const PortCheck& port) {
  // A TCP check's status is made from its typed finding already.
  return report.transport == sys::Transport::Tcp ? port.report.status
                                                 : udpWords(port.report.result);
}

}  // namespace

// One pass over the ports writes a line for each and gathers two lists, the reachable ports and
// those the router does not loop back, from which the closing lines are built.
std::string rangeAsText(const RangeReport& report) {
  std::string text;
  std::string reachable;
  std::size_t reachableCount = 0;
  std::string notLooped;
  std::string lanAddress;
  for (const PortCheck& port : report.ports) {
    text += std::string(sys::transportName(report.transport)) + " port " +
            std::to_string(port.port) + ": " + wordsFor(report, port);
    if (port.hairpin)
      text += std::string(" (hairpinning: ") + nat::hairpinningKey(port.hairpin->hairpinning) + ")";
    text += "\n";
    if (port.report.result.outcome == CheckOutcome::Reachable) {
      // The old count picks the separator: the first reachable port is led by ": " and later ones
      // by ", ". Ports 8014 and 8016 give ": 8014, 8016"; with none reachable the string stays
      // empty and the summary ends at "reachable".
      reachable += (reachableCount++ ? ", " : ": ") + std::to_string(port.port);
    }
    if (port.hairpin && port.hairpin->hairpinning == nat::Hairpinning::no) {
      notLooped += (notLooped.empty() ? "" : ", ") + std::to_string(port.port);
      // One address serves the whole advice line, so a later port's LAN endpoint replaces an
      // earlier one; a port without an endpoint leaves the last known address in place.
      if (port.hairpin->lanEndpoint) lanAddress = addressText(port.hairpin->lanEndpoint->address);
    }
  }
  text += std::to_string(reachableCount) + " of " + std::to_string(report.ports.size()) +
          " ports reachable" + reachable + "\n";
  // A comma occurs in the list only from the second port on, so it decides between "port 8014" and
  // "ports 8014, 8015".
  if (!notLooped.empty())
    text += "The router does not loop port" +
            std::string(notLooped.find(',') != std::string::npos ? "s " : " ") + notLooped +
            " back: " + nat::kHairpinAdvice +
            (lanAddress.empty() ? std::string() : " " + lanAddress) + "\n";
  return text;
}

// Optional parts follow two conventions that scripts depend on: a key is left out when its part
// was never filled in (`finding`, `portHolder`, `server`, the hairpinning keys), and is null when
// the part exists but has no value (`finding` without a name, `lanAddress` without an endpoint).
std::string rangeAsJson(const RangeReport& report, const RangeCap& cap) {
  nlohmann::json ports = nlohmann::json::array();
  for (const PortCheck& port : report.ports) {
    const check::CheckResult& result = port.report.result;
    nlohmann::json entry{{"port", port.port},
                         {"outcome", outcomeKey(result.outcome)},
                         {"status", wordsFor(report, port)},
                         {"rows", port.report.rows},
                         {"rateLimitWaits", port.rateLimitWaits}};
    if (port.finding) {
      // TcpFinding::None has no key and comes back as a null pointer, which must not be made into
      // a JSON string; it is printed as null instead.
      const char* finding = tcpFindingKey(*port.finding);
      entry["finding"] = finding ? nlohmann::json(finding) : nlohmann::json();
    }
    if (const auto& holder = result.portHolder)
      entry["portHolder"] = {{"processId", holder->processId}, {"program", holder->program}};
    if (const auto& server = port.server)
      entry["server"] = {{"processId", server->processId}, {"program", server->program}};
    if (const auto& hairpin = port.hairpin) {
      entry["hairpinning"] = nat::hairpinningKey(hairpin->hairpinning);
      entry["publicAddress"] = addressText(hairpin->publicEndpoint.address);
      entry["lanAddress"] = hairpin->lanEndpoint
                                ? nlohmann::json(addressText(hairpin->lanEndpoint->address))
                                : nlohmann::json();
    }
    ports.push_back(std::move(entry));
  }
  nlohmann::json printed{{"transport", report.transport == sys::Transport::Tcp ? "tcp" : "udp"},
                         {"range", {{"first", report.range.first}, {"last", report.range.last}}},
                         {"rangeCap", {{"ports", cap.ports}, {"statedByService", cap.stated}}},
                         {"ports", std::move(ports)}};
  // dump() throws on a string that is not valid UTF-8, so text in the system's code page has to be
  // converted before it enters a report.
  return printed.dump() + "\n";
}
