// SPDX-License-Identifier: Apache-2.0
#pragma once
// The public address as the test service saw it: its reply names the
// address it sent the datagram to, or tried to connect to.

#include <optional>
#include <string>

namespace diagnose {

// From the body of the service's 200 reply: the reply prefix, then ADDR:N
// (ADDR in brackets for IPv6), or for a TCP check the TCP reply's prefix,
// ADDR:N and its finding. Nothing when the body says otherwise.
std::optional<std::string> publicAddressFromReply(const std::string& body);

}  // namespace diagnose
