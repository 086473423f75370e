// SPDX-License-Identifier: Apache-2.0
#pragma once
// The diagnosis as text for a person, or as one JSON object for scripts.

#include <string>

namespace diagnose {

struct Diagnosis;

std::string reportAsText(const Diagnosis& diagnosis);
std::string reportAsJson(const Diagnosis& diagnosis);

}  // namespace diagnose
