// SPDX-License-Identifier: Apache-2.0
#include "diagnose/DiagnosisReport.h"

#include <nlohmann/json.hpp>

#include "diagnose/Diagnosis.h"

namespace diagnose {

namespace {

void appendCheck(std::string& text, const CheckReport& check) {
  for (const auto& row : check.rows) text += row + "\n";
  text += check.status + "\n";
}

std::string describeRouter(const RouterView& view) {
  if (!view.answered) return view.protocol + ": " + view.failure;
  if (!view.nonsense.empty())
    return view.protocol + ": answered (" + view.router + "), but " + view.nonsense;
  std::string text = view.protocol + ": answered (" + view.router + ")";
  text += view.externalAddress.empty() ? "; no external address: " + view.externalAddressProblem
                                       : "; external address " + view.externalAddress;
  if (view.mapping != MappingState::Unknown) {
    text +=
        "; mapping for UDP " + std::to_string(kCheckedPort) + ": " + describeMapping(view.mapping);
    if (view.mapping == MappingState::ToOtherDevice) text += " (" + view.mappedTo + ")";
  }
  if (!view.lanAddress.empty()) text += "; this PC " + view.lanAddress;
  return text;
}

nlohmann::json optionalText(const std::string& text) {
  return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

}  // namespace

std::string reportAsText(const Diagnosis& diagnosis) {
  std::string text;
  const MappingAttempt& mapping = diagnosis.mapping;
  if (mapping.requested) {
    if (!mapping.skipped.empty()) text += "Mapping: not asked for, " + mapping.skipped + "\n";
    for (const auto& tried : mapping.tries)
      text += (tried.answer.done ? "Mapping added (" + tried.protocol + "): "
                                 : "Mapping: " + tried.protocol + ": ") +
              tried.answer.detail + "\n";
  }
  appendCheck(text, diagnosis.check);
  if (!mapping.protocol.empty()) {
    if (mapping.kept)
      text += "Mapping kept until its lease ends\n";
    else if (mapping.removed)
      text += "Mapping removed\n";
    else
      text += "Mapping not removed: " + mapping.removal + "\n";
  }
  text += "\nVerdict: " + diagnosis.verdict.line + "\n";
  if (!diagnosis.routerUsed.empty()) text += "  router: " + diagnosis.routerUsed + "\n";
  text += "  public address (as the test service saw it): " +
          diagnosis.publicAddress.value_or("unknown") + "\n";
  for (const auto& router : diagnosis.routers) text += "  " + describeRouter(router) + "\n";
  for (const auto& line : diagnosis.notTried) text += "  " + line + "\n";
  return text;
}

std::string reportAsJson(const Diagnosis& diagnosis) {
  nlohmann::json report;
  report["check"] = {{"rows", diagnosis.check.rows}, {"status", diagnosis.check.status}};
  report["publicAddress"] = optionalText(diagnosis.publicAddress.value_or(""));
  report["routerUsed"] = optionalText(diagnosis.routerUsed);
  report["routers"] = nlohmann::json::array();
  for (const auto& view : diagnosis.routers)
    report["routers"].push_back(
        {{"protocol", view.protocol},
         {"answered", view.answered},
         {"failure", optionalText(view.failure)},
         {"nonsense", optionalText(view.nonsense)},
         {"router", optionalText(view.router)},
         {"lanAddress", optionalText(view.lanAddress)},
         {"externalAddress", optionalText(view.externalAddress)},
         {"externalAddressProblem", optionalText(view.externalAddressProblem)},
         {"mapping", describeMapping(view.mapping)},
         {"mappedTo", optionalText(view.mappedTo)}});
  report["notTried"] = diagnosis.notTried;
  const MappingAttempt& mapping = diagnosis.mapping;
  if (mapping.requested) {
    nlohmann::json tries = nlohmann::json::array();
    for (const auto& tried : mapping.tries)
      tries.push_back({{"protocol", tried.protocol},
                       {"added", tried.answer.done},
                       {"timedOut", tried.answer.timedOut},
                       {"mayHaveExistedBefore", tried.answer.mayHaveExistedBefore},
                       {"detail", tried.answer.detail}});
    report["mapping"] = {{"protocol", optionalText(mapping.protocol)},
                         {"skipped", optionalText(mapping.skipped)},
                         {"tries", tries},
                         {"added", mapping.added.done},
                         {"detail", optionalText(mapping.added.detail)},
                         {"removed", mapping.removed},
                         {"removal", optionalText(mapping.removal)},
                         {"kept", mapping.kept}};
  }
  report["verdict"] = verdictKey(diagnosis.verdict.kind);
  report["summary"] = diagnosis.verdict.line;
  return report.dump() + "\n";
}

}  // namespace diagnose
