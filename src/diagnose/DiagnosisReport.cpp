// SPDX-License-Identifier: Apache-2.0
#include "diagnose/DiagnosisReport.h"

#include <nlohmann/json.hpp>

#include "diagnose/Diagnosis.h"
#include "diagnose/DiagnosisEnd.h"
#include "nat/NatReport.h"

namespace diagnose {

namespace {

// Turns a finished diagnosis into lines of text or one line of JSON, and a diagnosis that ended
// early into JSON alone. reportAsText and reportAsJson read the same Diagnosis without changing
// it, and the helpers word one router, one pinhole attempt or one address for them. An empty
// string in the data stands for nothing to say: the text mostly drops that part, while the JSON
// mostly writes null through optionalText. No state is shared between calls, but the structs must
// be completely filled before they are passed in.
void appendCheck(std::string& text, const check::CheckReport& check) {
  for (const auto& row : check.rows) text += row + "\n";
  text += check.status + "\n";
}

// Gives an empty string for no protocol, which optionalText then turns into null in the JSON.
std::string nameOf(const std::optional<RouterProtocol>& protocol) {
  return protocol ? protocolName(*protocol) : "";
}

// Builds one line by appending a clause for each thing the router told. A view that did not
// answer, or answered nonsense, returns early, so its other fields never reach the text.
std::string describeRouter(const RouterView& view, std::uint16_t port, sys::Transport transport) {
  const std::string protocol = protocolName(view.protocol);
  if (!view.answered) return protocol + ": " + view.failure;
  if (!view.nonsense.empty())
    return protocol + ": answered (" + view.router + "), but " + view.nonsense;
  std::string text = protocol + ": answered (" + view.router + ")";
  // An empty externalAddress is the sign that the router gave none; externalAddressProblem is read
  // only then.
  text += view.externalAddress.empty() ? "; no external address: " + view.externalAddressProblem
                                       : "; external address " + view.externalAddress;
  // An Unknown mapping state gets no clause here, whereas reportAsJson writes the state's
  // description whatever it is.
  if (view.mapping != MappingState::Unknown) {
    text += "; mapping for " + std::string(sys::transportName(transport)) + " " +
            std::to_string(port) + ": " + describeMapping(view.mapping);
    if (view.mapping == MappingState::ToOtherDevice) text += " (" + view.mappedTo + ")";
  }
  if (!view.lanAddress.empty()) text += "; this PC " + view.lanAddress;
  // Three outcomes: an unknown firewall adds nothing, and only a known one is worded as on or off.
  // The two firewall flags mean something only when ipv6FirewallKnown is set.
  if (view.ipv6FirewallKnown)
    text += std::string("; IPv6 firewall ") + (view.ipv6FirewallEnabled ? "on" : "off") +
            (view.ipv6PinholesAllowed ? ", pinholes allowed" : ", no pinholes");
  return text;
}

// A default-constructed json value is null, so scripts can test for null and do not meet an empty
// string.
nlohmann::json optionalText(const std::string& text) {
  return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// What --map did about the IPv6 pinhole, a line each.
std::vector<std::string> describePinhole(const PinholeAttempt& pinhole) {
  std::vector<std::string> lines;
  if (!pinhole.requested) return lines;
  // diagnoseIpv6 asks no router once skipped is set, so a skipped attempt has no tries and ends at
  // the return below.
  if (!pinhole.skipped.empty()) lines.push_back("IPv6 pinhole: not asked for, " + pinhole.skipped);
  if (pinhole.tries.empty()) return lines;
  // Prints every try but the last, which gets its own wording below from pinhole.added. With two
  // tries only index 0 is printed here. Writing i + 1 on the left avoids size() - 1, which would
  // wrap round on an empty list.
  for (std::size_t i = 0; i + 1 < pinhole.tries.size(); ++i)
    lines.push_back("IPv6 pinhole: " + pinhole.tries[i]);
  const std::string protocol = nameOf(pinhole.protocol);
  // diagnoseIpv6 overwrites added on each try, so it holds the last answer and belongs to
  // pinhole.protocol.
  lines.push_back((pinhole.added.done() ? "IPv6 pinhole opened (" + protocol + "): "
                                        : "IPv6 pinhole: " + protocol + ": ") +
                  pinhole.added.detail);
  // The order matters: a kept pinhole is never undone, so removed stays false and removal stays
  // empty, and without the first branch it would be reported as not removed. A plain refusal
  // matches no branch and gets no closing line, since nothing was opened.
  if (pinhole.kept)
    lines.push_back("IPv6 pinhole kept until its lease ends");
  else if (pinhole.removed)
    lines.push_back("IPv6 pinhole removed");
  else if (pinhole.added.done() || pinhole.added.noAnswer())
    lines.push_back("IPv6 pinhole not removed: " + pinhole.removal);
  return lines;
}

// What the system says of the address a check asked from, for people.
std::string describeAddress(const check::Ipv6CheckReport& check) {
  // An Unmarked address leaves the switch and is returned bare, with no claim about how long it
  // lasts.
  switch (check.addressKind) {
    case check::Ipv6AddressKind::Stable:
      return check.thisPcAddress + " (stable address)";
    case check::Ipv6AddressKind::Temporary:
      return check.thisPcAddress + " (temporary address: it changes within a day)";
    case check::Ipv6AddressKind::Unmarked:
      break;
  }
  return check.thisPcAddress;
}

nlohmann::json addressKindJson(check::Ipv6AddressKind kind) {
  if (kind == check::Ipv6AddressKind::Stable) return "stable";
  if (kind == check::Ipv6AddressKind::Temporary) return "temporary";
  return nullptr;
}

// After a pinhole was opened, or its request went unanswered, ipv6.check is the second check, made
// through the pinhole. The keys up to the verdict therefore describe that one, and the first goes
// under checkWithoutPinhole.
nlohmann::json ipv6Json(const Ipv6Diagnosis& ipv6) {
  nlohmann::json family = {
      {"tried", ipv6.check.tried()},
      {"notTried", optionalText(ipv6.check.notTried)},
      {"thisPcAddress", optionalText(ipv6.check.thisPcAddress)},
      {"addressKind", addressKindJson(ipv6.check.addressKind)},
      {"serviceAddress", optionalText(ipv6.check.serviceAddress)},
      {"interface", optionalText(ipv6.check.interfaceName)},
      {"tunnel", ipv6.check.tunnel},
      {"check", {{"rows", ipv6.check.check.rows}, {"status", ipv6.check.check.status}}},
      {"verdict", ipv6VerdictKey(ipv6.verdict.kind)},
      {"result", ipv6.verdict.result},
      {"advice", optionalText(ipv6.verdict.advice)}};
  family["temporary"] = ipv6.temporary
                            ? nlohmann::json{{"thisPcAddress", ipv6.temporary->thisPcAddress},
                                             {"reached", ipv6.temporary->reached()},
                                             {"check",
                                              {{"rows", ipv6.temporary->check.rows},
                                               {"status", ipv6.temporary->check.status}}}}
                            : nlohmann::json();
  const PinholeAttempt& pinhole = ipv6.pinhole;
  // diagnoseIpv6 copies the first check into before only when it checks again. Otherwise this key
  // is left out altogether, unlike temporary, which is written as null.
  if (ipv6.before.tried())
    family["checkWithoutPinhole"] = {{"rows", ipv6.before.check.rows},
                                     {"status", ipv6.before.check.status}};
  if (pinhole.requested)
    family["pinhole"] = {{"protocol", optionalText(nameOf(pinhole.protocol))},
                         {"tries", pinhole.tries},
                         {"skipped", optionalText(pinhole.skipped)},
                         {"added", pinhole.added.done()},
                         {"timedOut", pinhole.added.noAnswer()},
                         {"detail", optionalText(pinhole.added.detail)},
                         {"removed", pinhole.removed},
                         {"removal", optionalText(pinhole.removal)},
                         {"kept", pinhole.kept}};
  return family;
}

}  // namespace

std::string reportAsText(const Diagnosis& diagnosis) {
  std::string text;
  const MappingAttempt& mapping = diagnosis.mapping;
  if (mapping.requested) {
    if (!mapping.skipped.empty()) text += "Mapping: not asked for, " + mapping.skipped + "\n";
    for (const auto& tried : mapping.tries)
      text += (tried.answer.done() ? "Mapping added (" + nameOf(tried.protocol) + "): "
                                   : "Mapping: " + nameOf(tried.protocol) + ": ") +
              tried.answer.detail + "\n";
  }
  appendCheck(text, diagnosis.check);
  // An attempt that every router refused has no protocol, so the tries listed above are its whole
  // story and no closing line follows.
  if (mapping.protocol) {
    // The first match wins. leftInPlace without added.done() means the request got no answer, so
    // the text speaks of the request and does not claim that a mapping exists. The last branch
    // takes what is neither kept, removed nor left in place.
    if (mapping.kept)
      text += "Mapping kept until its lease ends\n";
    else if (mapping.removed)
      text += "Mapping removed\n";
    else if (mapping.leftInPlace && !mapping.added.done())
      text += "Mapping request unanswered: " + mapping.removal + "\n";
    else if (mapping.leftInPlace)
      text += "Mapping not removed: " + mapping.removal + "\n";
    else
      text += "No mapping to remove: " + mapping.removal + "\n";
  }
  const Ipv6Diagnosis& ipv6 = diagnosis.ipv6;
  if (ipv6.requested) {
    for (const auto& line : describePinhole(ipv6.pinhole)) text += line + "\n";
    if (ipv6.check.tried()) {
      text += "Over IPv6, from " + describeAddress(ipv6.check) + ":\n";
      appendCheck(text, ipv6.check.check);
    }
    if (ipv6.temporary) {
      text += "Over IPv6, from " + describeAddress(*ipv6.temporary) + ":\n";
      appendCheck(text, ipv6.temporary->check);
    }
    // Only a run that included IPv6 gets a short result for each family; otherwise the verdict
    // line below stands alone.
    text +=
        "\nIPv4: " + verdictResult(diagnosis.verdict.kind, diagnosis.port, diagnosis.transport) +
        "\n";
    text += "IPv6: " + ipv6.verdict.result + "\n";
  }
  text += "\nVerdict: " + diagnosis.verdict.line + "\n";
  if (!ipv6.verdict.advice.empty()) text += "IPv6: " + ipv6.verdict.advice + "\n";
  if (!diagnosis.routerUsed.empty()) text += "  router: " + diagnosis.routerUsed + "\n";
  text += "  public address (as the test service saw it): " +
          diagnosis.publicAddress.value_or("unknown") + "\n";
  // serviceRoute is read here without a test, so throughVpn may be true only when serviceRoute is
  // set.
  if (diagnosis.throughVpn)
    text +=
        "  traffic to the test service: through " +
        (diagnosis.serviceRoute->interfaceName.empty() ? std::string("an unnamed interface")
                                                       : diagnosis.serviceRoute->interfaceName) +
        ", from " + diagnosis.serviceRoute->sourceAddress + " (a VPN)\n";
  for (const auto& router : diagnosis.routers)
    text += "  " + describeRouter(router, diagnosis.port, diagnosis.transport) + "\n";
  for (const auto& line : diagnosis.notTried) text += "  " + line + "\n";
  if (diagnosis.transport == sys::Transport::Tcp)
    text += "  IPv6 and the NAT tests: not run for TCP (they send UDP datagrams)\n";
  // A test service without STUN is the usual case, not worth a line.
  if (diagnosis.nat && diagnosis.nat->publicAddress)
    text += "  NAT, from a fresh port: " + nat::behaviourSummary(*diagnosis.nat) + "\n";
  return text;
}

std::string reportAsJson(const Diagnosis& diagnosis) {
  nlohmann::json report;
  report["port"] = diagnosis.port;
  report["transport"] = diagnosis.transport == sys::Transport::Tcp ? "tcp" : "udp";
  // The library makes an object of a brace list only when each element is a pair that starts with
  // a string. One entry with one or three elements would turn the whole list into an array.
  report["check"] = {{"rows", diagnosis.check.rows}, {"status", diagnosis.check.status}};
  // The portHolder key is added only when the check found a holder; scripts must expect it to be
  // absent, not null.
  if (const auto& holder = diagnosis.check.result.portHolder)
    report["check"]["portHolder"] = {{"processId", holder->processId},
                                     {"program", holder->program}};
  report["publicAddress"] = optionalText(diagnosis.publicAddress.value_or(""));
  report["routerUsed"] = optionalText(diagnosis.routerUsed);
  report["serviceRoute"] =
      diagnosis.serviceRoute
          ? nlohmann::json{{"sourceAddress", optionalText(diagnosis.serviceRoute->sourceAddress)},
                           {"interface", optionalText(diagnosis.serviceRoute->interfaceName)},
                           {"tunnel", diagnosis.serviceRoute->tunnel},
                           {"vpn", diagnosis.throughVpn}}
          : nlohmann::json();
  // Set to an array first so that a diagnosis without routers gives [] and not null.
  report["routers"] = nlohmann::json::array();
  for (const auto& view : diagnosis.routers)
    report["routers"].push_back(
        {{"protocol", protocolName(view.protocol)},
         {"answered", view.answered},
         {"failure", optionalText(view.failure)},
         {"nonsense", optionalText(view.nonsense)},
         {"router", optionalText(view.router)},
         {"lanAddress", optionalText(view.lanAddress)},
         {"externalAddress", optionalText(view.externalAddress)},
         {"externalAddressProblem", optionalText(view.externalAddressProblem)},
         {"mapping", describeMapping(view.mapping)},
         {"mappedTo", optionalText(view.mappedTo)},
         {"ipv6Firewall", view.ipv6FirewallKnown
                              ? nlohmann::json{{"enabled", view.ipv6FirewallEnabled},
                                               {"pinholesAllowed", view.ipv6PinholesAllowed}}
                              : nlohmann::json()}});
  report["notTried"] = diagnosis.notTried;
  const MappingAttempt& mapping = diagnosis.mapping;
  if (mapping.requested) {
    // Starts as an array for the same reason as routers: with mapping skipped, tries is still [].
    nlohmann::json tries = nlohmann::json::array();
    for (const auto& tried : mapping.tries)
      tries.push_back({{"protocol", protocolName(tried.protocol)},
                       {"added", tried.answer.done()},
                       {"timedOut", tried.answer.noAnswer()},
                       {"mayHaveExistedBefore", tried.answer.mayHaveExistedBefore},
                       {"detail", tried.answer.detail}});
    // Here leftInPlace also covers a mapping kept on purpose: kept true with leftInPlace false in
    // the struct gives true for both keys. A script can thus test one key to learn whether
    // something may remain on the router.
    report["mapping"] = {{"protocol", optionalText(nameOf(mapping.protocol))},
                         {"skipped", optionalText(mapping.skipped)},
                         {"tries", tries},
                         {"added", mapping.added.done()},
                         {"detail", optionalText(mapping.added.detail)},
                         {"removed", mapping.removed},
                         {"removal", optionalText(mapping.removal)},
                         {"leftInPlace", mapping.leftInPlace || mapping.kept},
                         {"kept", mapping.kept}};
  }
  report["verdict"] = verdictKey(diagnosis.verdict.kind);
  report["summary"] = diagnosis.verdict.line;
  // The keys above are IPv4's, as they were before IPv6 was checked; each
  // family has its own object too.
  report["ipv4"] = {
      {"verdict", verdictKey(diagnosis.verdict.kind)},
      {"result", verdictResult(diagnosis.verdict.kind, diagnosis.port, diagnosis.transport)},
      {"summary", diagnosis.verdict.line}};
  report["ipv6"] = diagnosis.ipv6.requested ? ipv6Json(diagnosis.ipv6) : nlohmann::json();
  report["nat"] = diagnosis.nat ? nat::reportAsJsonObject(*diagnosis.nat) : nlohmann::json();
  // dump() without arguments writes everything on one line and throws on a string that is not
  // valid UTF-8, so text put into the report must be UTF-8.
  return report.dump() + "\n";
}

namespace {

// What the undo did with what a request may have made.
nlohmann::json undoJson(const MappingChange& undone) {
  // The change described is the undo itself, so done() here means the removal succeeded, not that
  // something was added.
  return {{"removed", undone.done()},
          {"leftInPlace", undone.leftInPlace},
          {"removal", optionalText(undone.detail)}};
}

}  // namespace

// The mapping object has only the three undo keys, not the tries and added keys of a full report.
// The ended key, which reportAsJson never writes, tells the two shapes apart.
std::string endAsJson(const DiagnosisEnd& end) {
  nlohmann::json report;
  report["port"] = end.port;
  report["ended"] = end.reason == EndReason::Stopped ? "stopped" : "time-limit";
  report["exitStatus"] = end.exitStatus;
  report["check"] = nullptr;
  report["verdict"] = nullptr;
  report["summary"] = end.message;
  report["mapping"] = undoJson(end.mappingUndone);
  report["ipv6"] = {{"pinhole", undoJson(end.pinholeUndone)}};
  return report.dump() + "\n";
}

}  // namespace diagnose
