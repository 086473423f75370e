// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --diagnose: the check, then the router's view, an optional
// mapping with a second check, and a verdict.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/CheckReport.h"
#include "diagnose/DiagnoseOptions.h"
#include "diagnose/Ipv6Check.h"
#include "diagnose/Ipv6Verdict.h"
#include "diagnose/RouterGateway.h"
#include "diagnose/RouterView.h"
#include "diagnose/Verdict.h"

namespace diagnose {

// What the diagnosis needs from the program that runs it.
struct DiagnosisHost {
  std::function<CheckReport()> check;
  // The check over IPv6; none where the program has no IPv6 check.
  std::function<Ipv6CheckReport()> checkIpv6;
  // 0 while nobody asked the program to stop; else the exit status asked for.
  std::function<int()> stopRequest;
  // Ends the program at once with `status`, after printing `message`.
  std::function<void(int status, const std::string& message)> endProgram;
};

struct MappingTry {
  std::string protocol;
  MappingChange answer;
};

struct MappingAttempt {
  bool requested = false;
  std::vector<MappingTry> tries;  // each protocol asked, in order, with its answer
  std::string protocol;           // the one that added the mapping, or may have
  MappingChange added;
  bool removed = false;
  std::string removal;  // what the removal did, or why the mapping was left
  bool kept = false;
  std::string skipped;  // why no mapping was asked for
};

struct PinholeAttempt {
  bool requested = false;
  std::string protocol;  // the one asked
  MappingChange added;
  bool removed = false;
  std::string removal;  // what the removal did, or why the pinhole was left
  bool kept = false;
  std::string skipped;  // why no pinhole was asked for
};

struct Ipv6Diagnosis {
  bool requested = false;  // false with --ipv4-only
  Ipv6CheckReport before;  // with --map: the check before the pinhole, when one was opened
  Ipv6CheckReport check;   // the check the verdict goes by
  PinholeAttempt pinhole;
  Ipv6Verdict verdict;
};

struct Diagnosis {
  CheckReport check;  // with --map, the one made while the mapping was in place
  std::optional<std::string> publicAddress;
  std::vector<RouterView> routers;  // one per protocol tried
  std::vector<std::string> notTried;
  std::string routerUsed;  // "ADDRESS (PROTOCOL)" of the answer the verdict goes by
  MappingAttempt mapping;
  Verdict verdict{VerdictKind::CheckNotRun, ""};
  Ipv6Diagnosis ipv6;
};

Diagnosis diagnose(const DiagnosisHost& host, const DiagnoseOptions& options,
                   std::vector<std::unique_ptr<RouterGateway>> gateways,
                   std::vector<std::string> notTried);

}  // namespace diagnose
