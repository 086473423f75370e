// SPDX-License-Identifier: Apache-2.0
#pragma once
// Networks of both families, asked whether one covers an address: one binary
// search for each distinct prefix length, so that a host's few hundred
// routes cost a request a handful of comparisons.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <vector>

#include "IpNetwork.h"

namespace quorvel::service {

class PrefixSet {
 public:
  PrefixSet() = default;
  explicit PrefixSet(const std::vector<IpNetwork>& networks);
  bool contains(const boost::asio::ip::address& address) const;
  std::size_t size() const { return size_; }

 private:
  struct SameLength {
    bool v4;
    unsigned prefix;                     // in bits of its own family
    std::vector<AddressBytes> networks;  // masked to prefix, sorted
  };
  std::vector<SameLength> lengths_;
  std::size_t size_ = 0;
};

}  // namespace quorvel::service
