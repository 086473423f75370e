// SPDX-License-Identifier: Apache-2.0
#pragma once
// Small helpers for the 7-bit protocol texts.

#include <string>
#include <string_view>

bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool containsIgnoreCase(std::string_view text, std::string_view part);
std::string toLowerAscii(std::string_view text);
std::string_view trimBlanks(std::string_view text);  // blanks and tabs
// Every byte above 127 becomes "?".
std::string toSevenBit(std::string_view bytes);
