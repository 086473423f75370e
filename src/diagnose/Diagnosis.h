// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --diagnose: the check, then the router's view, an optional
// mapping with a second check, and a verdict.

#include <optional>
#include <string>
#include <vector>

#include "diagnose/CheckReport.h"
#include "diagnose/DiagnoseOptions.h"
#include "diagnose/RouterView.h"
#include "diagnose/Verdict.h"

class TForm1;
class TApplication;
class HeadlessBackend;

namespace diagnose {

struct MappingAttempt {
  bool requested = false;
  std::string protocol;
  MappingChange added;
  MappingChange removed;
  bool kept = false;
  std::string skipped;  // why no mapping was asked for
};

struct Diagnosis {
  CheckReport check;  // with --map, the one made while the mapping was in place
  std::optional<std::string> publicAddress;
  std::vector<RouterView> routers;  // one per protocol tried
  std::vector<std::string> notTried;
  MappingAttempt mapping;
  Verdict verdict{VerdictKind::CheckNotRun, ""};
};

Diagnosis diagnose(TForm1& form, TApplication& application, HeadlessBackend& backend,
                   const DiagnoseOptions& options);

// The console program's exit status for the last check (as without --diagnose).
int exitStatusOf(const Diagnosis& diagnosis);

// Prints the report and returns the exit status.
int runDiagnosis(TForm1& form, TApplication& application, HeadlessBackend& backend,
                 const DiagnoseOptions& options, bool json);

}  // namespace diagnose
