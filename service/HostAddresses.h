// SPDX-License-Identifier: Apache-2.0
#pragma once
// The addresses that reach this host, so that no datagram is ever sent to
// the host itself (a local resolver on port 53, say): its interfaces'
// addresses, the subnet-router anycast address of each IPv6 prefix on them,
// and every network its local routing table delivers here. Read at start and
// again at most once a second when asked; a failed read (out of descriptors)
// keeps the last list.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <vector>

#include "IpNetwork.h"
#include "PrefixSet.h"

namespace quorvel::service {

class HostAddresses {
 public:
  using Clock = std::chrono::steady_clock;
  HostAddresses();
  bool contains(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());
  // How many are known: none means they could not be read.
  std::size_t size() const { return known_.size(); }

 private:
  void refresh(Clock::time_point now);

  std::vector<IpNetwork> interfaces_;
  std::vector<IpNetwork> localRoutes_;
  PrefixSet known_;
  Clock::time_point refreshed_;
};

}  // namespace quorvel::service
