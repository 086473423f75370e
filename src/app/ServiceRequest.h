// SPDX-License-Identifier: Apache-2.0
#pragma once
// One request to the test service, its reply or failure recorded as data in
// a check's result.

#include <string>

#include "check/CheckResult.h"
#include "net/TIdSocketHandle.h"

// GET http://SERVICE_ADDRESS TARGET over `family`, from `sourceAddress` when
// one is given; fills the reply's status, status line and body, or the
// failure, into `result`.
void askTestService(const std::string& serviceAddress, const std::string& target,
                    TIdIPVersion family, check::CheckResult& result,
                    const std::string& sourceAddress = {});
