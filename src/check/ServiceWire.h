// SPDX-License-Identifier: Apache-2.0
#pragma once
// The wire contract between Quorvel and its test service, stated once for
// both sides: the request the client sends and the start of the service's
// answer, which names where the datagram went.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace check {

// The UDP port under test: the window's always, quorvel-check's unless
// --port names another.
inline constexpr std::uint16_t kCheckedPort = 8014;

// GET SCRIPT?QUERY_PREFIX<port>: the service sends one datagram to that port
// of the address the request came from.
inline constexpr std::string_view kServiceScriptPath = "/cgi-bin/brennix.cgi";
inline constexpr std::string_view kServicePortQuery = "u=sendudp=";
// The client's request target for the window's port, exactly as it goes on
// the wire.
inline constexpr char kRequestTarget[] = "/cgi-bin/brennix.cgi?u=sendudp=8014";

// The request target that asks for a datagram to `port`.
inline std::string requestTarget(std::uint16_t port) {
  return std::string(kServiceScriptPath) + "?" + std::string(kServicePortQuery) +
         std::to_string(port);
}

// A 200 reply's body: this prefix, then ADDRESS:PORT (an IPv6 address in
// brackets) of the datagram's destination.
inline constexpr std::string_view kReplyPrefix = "UDP datagram sent to ";

namespace wire_detail {
constexpr bool namesPort(std::string_view digits, std::uint16_t port) {
  unsigned value = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  return !digits.empty() && value == port;
}
constexpr bool isRequestTarget(std::string_view target) {
  const std::size_t queryAt = kServiceScriptPath.size() + 1;
  return target.substr(0, kServiceScriptPath.size()) == kServiceScriptPath &&
         target.substr(kServiceScriptPath.size(), 1) == "?" &&
         target.substr(queryAt, kServicePortQuery.size()) == kServicePortQuery &&
         namesPort(target.substr(queryAt + kServicePortQuery.size()), kCheckedPort);
}
}  // namespace wire_detail
static_assert(wire_detail::isRequestTarget(kRequestTarget),
              "the request target is the script path, the port query and the checked port");

}  // namespace check
