// SPDX-License-Identifier: Apache-2.0
#include "diagnose/ServiceReply.h"

namespace diagnose {

std::optional<std::string> publicAddressFromRows(const std::vector<std::string>& rows) {
  static const std::string kPrefix = "UDP datagram sent to ";
  for (const auto& row : rows) {
    if (row.rfind(kPrefix, 0) != 0) continue;
    std::string endpoint = row.substr(kPrefix.size());
    std::size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string address = endpoint.substr(0, colon);
    if (address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    if (!address.empty()) return address;
  }
  return std::nullopt;
}

}  // namespace diagnose
