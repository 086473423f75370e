// SPDX-License-Identifier: Apache-2.0
#include "app/RangeOutput.h"

#include <nlohmann/json.hpp>

#include "sys/CodePage.h"

namespace {

using check::CheckOutcome;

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
      if (result.httpStatus > 0)
        return "unknown (the test service answered " + sys::codePageToUtf8(result.statusLine) + ")";
      return "unknown (the test service could not be asked)";
    case CheckOutcome::NotRun:
      break;
  }
  if (result.portHolder)
    return "not checked (the port is in use: " + holderText(*result.portHolder) + ")";
  return "not checked";
}

std::string wordsFor(const RangeReport& report, const PortCheck& port) {
  // A TCP check's status is made from its typed finding already.
  return report.transport == RangeTransport::Tcp ? port.report.status
                                                 : udpWords(port.report.result);
}

const char* transportName(RangeTransport transport) {
  return transport == RangeTransport::Tcp ? "TCP" : "UDP";
}

}  // namespace

std::string rangeAsText(const RangeReport& report) {
  std::string text;
  std::string reachable;
  std::size_t reachableCount = 0;
  for (const PortCheck& port : report.ports) {
    text += std::string(transportName(report.transport)) + " port " + std::to_string(port.port) +
            ": " + wordsFor(report, port) + "\n";
    if (port.report.result.outcome == CheckOutcome::Reachable) {
      reachable += (reachableCount++ ? ", " : ": ") + std::to_string(port.port);
    }
  }
  text += std::to_string(reachableCount) + " of " + std::to_string(report.ports.size()) +
          " ports reachable" + reachable + "\n";
  return text;
}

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
      const char* finding = tcpFindingKey(*port.finding);
      entry["finding"] = finding ? nlohmann::json(finding) : nlohmann::json();
    }
    if (const auto& holder = result.portHolder)
      entry["portHolder"] = {{"processId", holder->processId}, {"program", holder->program}};
    if (const auto& server = port.server)
      entry["server"] = {{"processId", server->processId}, {"program", server->program}};
    ports.push_back(std::move(entry));
  }
  nlohmann::json printed{{"transport", report.transport == RangeTransport::Tcp ? "tcp" : "udp"},
                         {"range", {{"first", report.range.first}, {"last", report.range.last}}},
                         {"rangeCap", {{"ports", cap.ports}, {"statedByService", cap.stated}}},
                         {"ports", std::move(ports)}};
  return printed.dump() + "\n";
}
