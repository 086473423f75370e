// SPDX-License-Identifier: Apache-2.0
#pragma once
// The ports --port names: N, or a range FIRST-LAST, each from 1 to 65535.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct PortRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  std::size_t size() const { return static_cast<std::size_t>(last - first) + 1; }
};

// The port `text` names, or nothing when it is not a number from 1 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text);

// The range `text` names, or nothing when it is not FIRST-LAST with
// 1 <= FIRST <= LAST <= 65535.
std::optional<PortRange> parsePortRange(std::string_view text);
