// SPDX-License-Identifier: Apache-2.0
#pragma once
// The wire contract for port ranges: a range is checked one port a request,
// as any single port is; the service states how many ports one range may
// hold, in the reply to a request of its own that sends nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/ServiceWire.h"

namespace check {

// GET SCRIPT?LIMITS_QUERY: 200 with a body of one line, RANGE_PORTS_FIELD
// and a decimal number. A service that predates it answers 400, since its
// query must ask for a datagram.
inline constexpr std::string_view kServiceLimitsQuery = "u=limits";
inline constexpr std::string_view kRangePortsField = "range-ports=";
// The cap a client keeps to when the service states none.
inline constexpr unsigned kDefaultRangePorts = 16;

inline std::string limitsRequestTarget() {
  return std::string(kServiceScriptPath) + "?" + std::string(kServiceLimitsQuery);
}

inline std::string limitsReplyBody(unsigned rangePorts) {
  return std::string(kRangePortsField) + std::to_string(rangePorts) + "\n";
}

// The cap a limits reply states, or nothing when the body states none.
inline std::optional<unsigned> rangePortsOf(std::string_view body) {
  std::size_t at = body.find(kRangePortsField);
  if (at != 0 && (at == std::string_view::npos || body[at - 1] != '\n')) return std::nullopt;
  unsigned value = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + kRangePortsField.size(); i < body.size(); ++i, ++digits) {
    char c = body[i];
    if (c < '0' || c > '9') break;
    if (digits == 5) return std::nullopt;  // more than any port count
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (digits == 0 || value == 0) return std::nullopt;
  return value;
}

}  // namespace check
