// SPDX-License-Identifier: Apache-2.0
#pragma once
// The IPv6 part of a diagnosis: the check over IPv6 and, with --map, a
// pinhole through the router's firewall with a second check, then the IPv6
// result. The checks run beside the IPv4 part; the pinhole comes after it,
// with the routers that part found.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/Ipv6CheckReport.h"
#include "diagnose/ChangeUndo.h"
#include "diagnose/DiagnoseOptions.h"
#include "diagnose/DiagnosisHost.h"
#include "diagnose/Ipv6Verdict.h"
#include "diagnose/Progress.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

struct PinholeAttempt {
  bool requested = false;
  std::vector<std::string> tries;          // "PROTOCOL: its answer", in the order asked
  std::optional<RouterProtocol> protocol;  // the last one asked
  MappingChange added;
  bool removed = false;
  std::string removal;  // what the removal did, or why the pinhole was left
  bool kept = false;
  std::string skipped;  // why no pinhole was asked for
};

struct Ipv6Diagnosis {
  bool requested = false;         // false with --ipv4-only
  check::Ipv6CheckReport before;  // with --map: the check before the pinhole, when one was opened
  check::Ipv6CheckReport check;   // the check the verdict goes by, from the address that lasts
  // The check from the temporary address the system sends from, beside a
  // stable one; none where the system sends from an address not marked
  // temporary.
  std::optional<check::Ipv6CheckReport> temporary;
  PinholeAttempt pinhole;
  Ipv6Verdict verdict;
};

// The checks over IPv6 before any pinhole: from the address that lasts and,
// beside a stable one, from the temporary address the system sends from.
// They need nothing of the IPv4 part, and run beside it.
struct Ipv6Checks {
  check::Ipv6CheckReport lasting;
  std::optional<check::Ipv6CheckReport> temporary;
};
Ipv6Checks checkOverIpv6(const DiagnosisHost& host, std::uint16_t port, const Progress& progress);

// From `checks` on: `routers` and `gateways` run in parallel (a gateway that stalled is null);
// `pinholeUndo` is shared with the stop-request watcher. `routerInterface`
// is the interface this PC reaches its router by, empty when not known:
// another interface that carries the IPv6 checks is a VPN's.
Ipv6Diagnosis diagnoseIpv6(const DiagnosisHost& host, const DiagnoseOptions& options,
                           Ipv6Checks checks, const std::string& routerInterface,
                           const std::vector<RouterView>& routers,
                           const std::vector<std::shared_ptr<RouterGateway>>& gateways,
                           ChangeUndo& pinholeUndo, const Progress& progress,
                           std::chrono::milliseconds routerLimit);

}  // namespace diagnose
