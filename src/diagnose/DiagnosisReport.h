// SPDX-License-Identifier: Apache-2.0
#pragma once
// The diagnosis as text for a person, or as one JSON object for scripts.

#include <string>

namespace diagnose {

struct Diagnosis;
struct DiagnosisEnd;

std::string reportAsText(const Diagnosis& diagnosis);
std::string reportAsJson(const Diagnosis& diagnosis);
// A diagnosis that ended before its report, in the report's JSON shape: the
// keys it could not reach are null.
std::string endAsJson(const DiagnosisEnd& end);

}  // namespace diagnose
