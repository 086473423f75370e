// SPDX-License-Identifier: Apache-2.0
#include "net/AsciiText.h"

#include <algorithm>

namespace {
// Compares, lowers, trims and cleans protocol text byte by byte, whatever the locale. Both
// case-blind comparisons and the lowering share one helper that changes only A to Z, so bytes
// above 127 must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

// An empty `part` is found in any text that is not itself empty.
bool containsIgnoreCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char x, char y) { return lowerAscii(x) == lowerAscii(y); }) != text.end();
}

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
  return lower;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimBlanks(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string toSevenBit(std::string_view bytes) {
  std::string text(bytes);
  for (char& c : text)
    if (static_cast<unsigned char>(c) > 127) c = '?';
  return text;
}
