// SPDX-License-Identifier: Apache-2.0
#pragma once
// A token bucket per client, in a table of bounded size. An IPv4 client is one
// address; an IPv6 client is one network (a /64 by default), since a host
// gets a whole /64 to pick addresses from.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <unordered_map>

#include "IpNetwork.h"

namespace quorvel::service {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double ratePerMinute, double burst, unsigned ipv6Prefix = 64,
              std::size_t maxClients = 100000);

  // Takes one token for `address`; false when its bucket is empty. A full
  // table forgets its least recently used bucket: a newcomer is never refused.
  bool allow(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());
  // Gives back the token of a request that could not be served.
  void refund(const boost::asio::ip::address& address);
  std::size_t trackedClients() const { return index_.size(); }

 private:
  struct Bucket {
    AddressBytes key;
    double tokens;
    Clock::time_point updated;
  };
  AddressBytes keyOf(const boost::asio::ip::address& address) const;

  double perSecond_;
  double capacity_;
  unsigned ipv6Prefix_;
  std::size_t maxClients_;
  std::list<Bucket> byLastUse_;  // least recently used first
  std::unordered_map<AddressBytes, std::list<Bucket>::iterator, AddressBytesHash> index_;
};

}  // namespace quorvel::service
