// SPDX-License-Identifier: Apache-2.0
#include "PrefixSet.h"

#include <algorithm>

namespace quorvel::service {

// Groups networks by family and prefix length, then sorts each group and drops duplicates. A
// lookup cuts the address to each length of its family and searches that group for an exact match.
PrefixSet::PrefixSet(const std::vector<IpNetwork>& networks) {
  for (const auto& network : networks) {
    auto base = unmapped(network.base);
    bool v4 = base.is_v4();
    auto same = std::find_if(lengths_.begin(), lengths_.end(), [&](const SameLength& length) {
      return length.v4 == v4 && length.prefix == network.prefix;
    });
    if (same == lengths_.end()) same = lengths_.insert(lengths_.end(), {v4, network.prefix, {}});
    same->networks.push_back(networkBytes(base, network.prefix, network.prefix));
  }
  for (auto& length : lengths_) {
    std::sort(length.networks.begin(), length.networks.end());
    length.networks.erase(std::unique(length.networks.begin(), length.networks.end()),
                          length.networks.end());
    // Overlapping networks of different lengths count separately.
    size_ += length.networks.size();
  }
}

bool PrefixSet::contains(const boost::asio::ip::address& address) const {
  auto plain = unmapped(address);
  bool v4 = plain.is_v4();
  for (const auto& length : lengths_) {
    // IPv4 keys sit inside the IPv6 key space; without this check ::/0 would match them.
    if (length.v4 != v4) continue;
    if (std::binary_search(length.networks.begin(), length.networks.end(),
                           networkBytes(plain, length.prefix, length.prefix)))
      return true;
  }
  return false;
}

}  // namespace quorvel::service
