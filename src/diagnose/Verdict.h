// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line a person understands, decided from the facts a diagnosis found.

#include <optional>
#include <string>

#include "diagnose/CheckReport.h"
#include "diagnose/RouterView.h"

namespace diagnose {

struct DiagnosisFacts {
  CheckOutcome outcome = CheckOutcome::NoData;
  std::string firstRow;  // the service's reply or the failure's first line
  std::optional<std::string> publicAddress;
  std::optional<RouterView> router;  // the protocol that answered, if any
  bool mappingAddedByQuorvel = false;
  bool mappingKept = false;
};

enum class VerdictKind {
  Forwarded,
  NoMapping,
  MappedElsewhere,
  MappedButNothingArrives,
  MappingUnknown,
  SecondNat,
  NoRouterAnswered,
  HostFirewall,
  ServiceNotAsked,
  CheckNotRun,
};

struct Verdict {
  VerdictKind kind;
  std::string line;
};

Verdict decideVerdict(const DiagnosisFacts& facts);
// A stable name for scripts: "forwarded", "no-mapping", "second-nat", ...
const char* verdictKey(VerdictKind kind);

}  // namespace diagnose
