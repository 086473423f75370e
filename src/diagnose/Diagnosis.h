// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --diagnose: the check beside the router's view, an optional
// mapping with a second check, and a verdict.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/CheckReport.h"
#include "diagnose/DiagnoseOptions.h"
#include "diagnose/DiagnosisHost.h"
#include "diagnose/Ipv6Diagnosis.h"
#include "diagnose/RouterGateway.h"
#include "diagnose/RouterView.h"
#include "diagnose/Verdict.h"

namespace diagnose {

struct MappingTry {
  RouterProtocol protocol;
  MappingChange answer;
};

struct MappingAttempt {
  bool requested = false;
  std::vector<MappingTry> tries;           // each protocol asked, in order, with its answer
  std::optional<RouterProtocol> protocol;  // the one that added the mapping, or may have
  MappingChange added;
  bool removed = false;
  std::string removal;       // what the removal did, or why the mapping was left
  bool leftInPlace = false;  // what may have been added may still be on the router
  bool kept = false;
  std::string skipped;  // why no mapping was asked for
};

struct Diagnosis {
  std::uint16_t port = kCheckedPort;  // the port checked
  sys::Transport transport = sys::Transport::Udp;
  check::CheckReport check;  // with --map, the one made while the mapping was in place
  std::optional<std::string> publicAddress;
  std::vector<RouterView> routers;  // one per protocol tried
  std::vector<std::string> notTried;
  std::string routerUsed;  // "ADDRESS (PROTOCOL)" of the answer the verdict goes by
  // The way this PC's traffic to the test service leaves, when known, and
  // whether a VPN carries it (another way than the router's network).
  std::optional<LocalRoute> serviceRoute;
  bool throughVpn = false;
  MappingAttempt mapping;
  // The NAT behaviour tests' result, when the program ran them and they
  // ended in time.
  std::optional<nat::NatResult> nat;
  Verdict verdict{VerdictKind::CheckNotRun, ""};
  Ipv6Diagnosis ipv6;
};

Diagnosis diagnose(const DiagnosisHost& host, const DiagnoseOptions& options,
                   std::vector<std::unique_ptr<RouterGateway>> gateways,
                   std::vector<std::string> notTried);

}  // namespace diagnose
