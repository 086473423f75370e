// SPDX-License-Identifier: Apache-2.0
#pragma once
// A range check for people (one line a port, then how many were reachable)
// and for scripts (JSON, from the same results).

#include <string>

#include "app/RangeCheck.h"
#include "app/ServiceLimits.h"

std::string rangeAsText(const RangeReport& report);
std::string rangeAsJson(const RangeReport& report, const RangeCap& cap);
