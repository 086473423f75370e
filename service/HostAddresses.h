// SPDX-License-Identifier: Apache-2.0
#pragma once
// The addresses of this host's interfaces, so that no datagram is ever sent
// to the host itself (a local resolver on port 53, say). Read at start and
// again at most once a second when asked; a failed read (out of descriptors)
// keeps the last list.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <vector>

#include "IpNetwork.h"

namespace quorvel::service {

class HostAddresses {
 public:
  using Clock = std::chrono::steady_clock;
  HostAddresses();
  bool contains(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());
  // How many are known: none means they could not be read.
  std::size_t size() const { return addresses_.size(); }

 private:
  void refresh(Clock::time_point now);

  std::vector<AddressBytes> addresses_;
  Clock::time_point refreshed_;
};

}  // namespace quorvel::service
