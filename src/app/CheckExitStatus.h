// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check's exit status for a check's outcome, with or without --diagnose.

#include "check/CheckResult.h"

int exitStatusOf(check::CheckOutcome outcome);

// The exit status table as --help prints it.
extern const char kExitStatusHelp[];
