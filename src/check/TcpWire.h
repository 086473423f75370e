// SPDX-License-Identifier: Apache-2.0
#pragma once
// The wire contract of a TCP check between quorvel-check --tcp and the test
// service: the request, and the reply that says what the one connection
// attempt found.

#include <cstdint>
#include <string>
#include <string_view>

#include "check/ServiceWire.h"

namespace check {

// GET SCRIPT?TCP_QUERY_PREFIX<port>: the service makes one TCP connection
// attempt to that port of the address the request came from. A service
// that predates it answers 400, since its query must ask for a datagram.
inline constexpr std::string_view kServiceTcpQuery = "u=connecttcp=";

inline std::string tcpRequestTarget(std::uint16_t port) {
  return std::string(kServiceScriptPath) + "?" + std::string(kServiceTcpQuery) +
         std::to_string(port);
}

// A 200 reply to it: this prefix, ADDRESS:PORT (an IPv6 address in
// brackets), then one of the findings.
inline constexpr std::string_view kTcpReplyPrefix = "TCP connection to ";
inline constexpr std::string_view kTcpAccepted = ": accepted";
inline constexpr std::string_view kTcpRefused = ": refused";
inline constexpr std::string_view kTcpTimedOut = ": timed out";

}  // namespace check
