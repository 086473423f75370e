// SPDX-License-Identifier: Apache-2.0
#include "diagnose/ServiceReply.h"

#include "check/ServiceWire.h"

namespace diagnose {

std::optional<std::string> publicAddressFromReply(const std::string& body) {
  if (body.rfind(check::kReplyPrefix, 0) != 0) return std::nullopt;
  std::string endpoint = body.substr(check::kReplyPrefix.size());
  std::size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string address = endpoint.substr(0, colon);
  if (address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace diagnose
