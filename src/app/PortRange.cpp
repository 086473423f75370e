// SPDX-License-Identifier: Apache-2.0
#include "app/PortRange.h"

#include <charconv>

// The end test refuses "80a", where from_chars stops early; "99999999999" fails through error, and
// "-1" because an unsigned number takes no sign.
std::optional<std::uint16_t> parsePort(std::string_view digits) {
  unsigned number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
      number < 1 || number > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

std::optional<PortRange> parsePortRange(std::string_view text) {
  // Splits at the first dash, so "1-2-3" leaves "2-3" as the last port, which parsePort refuses.
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = parsePort(text.substr(0, dash));
  auto last = parsePort(text.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return PortRange{*first, *last};
}
