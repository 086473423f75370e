// SPDX-License-Identifier: Apache-2.0
#pragma once
// The public address as the test service saw it: its reply names the
// address it sent the datagram to.

#include <optional>
#include <string>
#include <vector>

namespace diagnose {

// From the rows of a check: "UDP datagram sent to ADDR:N" (ADDR in brackets
// for IPv6). Nothing when the service did not answer so.
std::optional<std::string> publicAddressFromRows(const std::vector<std::string>& rows);

}  // namespace diagnose
