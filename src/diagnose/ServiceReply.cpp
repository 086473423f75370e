// SPDX-License-Identifier: Apache-2.0
#include "diagnose/ServiceReply.h"

#include <string_view>

#include "check/ServiceWire.h"
#include "check/TcpWire.h"

namespace diagnose {

namespace {

// ADDR:N, with ADDR in brackets for IPv6: the address, or nothing.
std::optional<std::string> addressOfEndpoint(std::string_view endpoint) {
  std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view address = endpoint.substr(0, colon);
  if (address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

}  // namespace

std::optional<std::string> publicAddressFromReply(const std::string& body) {
  std::string_view text = body;
  if (text.starts_with(check::kReplyPrefix))
    return addressOfEndpoint(text.substr(check::kReplyPrefix.size()));
  // A TCP check's reply: the endpoint, then ": " and what the attempt found.
  if (text.starts_with(check::kTcpReplyPrefix)) {
    text.remove_prefix(check::kTcpReplyPrefix.size());
    std::size_t finding = text.rfind(": ");
    if (finding == std::string_view::npos) return std::nullopt;
    return addressOfEndpoint(text.substr(0, finding));
  }
  return std::nullopt;
}

}  // namespace diagnose
