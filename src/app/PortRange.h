// SPDX-License-Identifier: Apache-2.0
#pragma once
// A range of ports as --port names it: FIRST-LAST, both from 1 to 65535.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  std::size_t size() const { return static_cast<std::size_t>(last - first) + 1; }
};

// The range `text` names, or nothing when it is not FIRST-LAST with
// 1 <= FIRST <= LAST <= 65535.
std::optional<PortRange> parsePortRange(std::string_view text);
