// SPDX-License-Identifier: Apache-2.0
#pragma once
// A token bucket per client, in a table of bounded size. An IPv4 client is one
// address; an IPv6 client is one network (a /64 by default), since a host
// gets a whole /64 to pick addresses from.
//
// A full table forgets its least recently used bucket, so a newcomer is never
// refused for want of room. Forgetting a bucket refills it, so each client
// network (an IPv4 /24, an IPv6 /48 by default: a site) has a budget for
// pushing buckets out: at most half the table at once, and then half the
// table in the time an empty bucket takes to refill. No network can flush a
// bucket before it would have refilled on its own. The budget is the named
// client's network's, never the TCP peer's: behind a balancer every client
// has the same peer, and one of them must not spend the others' budget.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "IpNetwork.h"

namespace quorvel::service {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(double ratePerMinute, double burst, unsigned ipv6Prefix = 64,
              std::size_t maxClients = 100000, unsigned ipv4NetworkPrefix = 24,
              unsigned ipv6NetworkPrefix = 48);

  struct Decision {
    enum class Outcome { allowed, limited, networkBudgetSpent } outcome = Outcome::allowed;
    // Counts the client's datagrams, from a different start for each new
    // bucket: which of the sending sockets this datagram leaves from.
    std::uint32_t sequence = 0;
    // When refused: how long until the request would be allowed, in whole
    // seconds, at least one; a client that waits this long is served.
    std::chrono::seconds retryAfter{0};
    bool allowed() const { return outcome == Outcome::allowed; }
  };
  // Takes `cost` tokens for `client`: one for a datagram a check asks for,
  // a fraction for a STUN answer.
  Decision take(const boost::asio::ip::address& client, Clock::time_point now = Clock::now(),
                double cost = 1.0);
  bool allow(const boost::asio::ip::address& address, Clock::time_point now = Clock::now()) {
    return take(address, now).allowed();
  }
  // Gives back the tokens of a request that could not be served.
  void refund(const boost::asio::ip::address& address, double cost = 1.0);
  std::size_t trackedClients() const { return index_.size(); }

 private:
  struct Bucket {
    AddressBytes key;
    double tokens;
    Clock::time_point updated;
    std::uint32_t sequence = 0;
  };
  // A table of buckets, least recently used first.
  struct Table {
    std::list<Bucket> byLastUse;
    std::unordered_map<AddressBytes, std::list<Bucket>::iterator, AddressBytesHash> index;
  };
  AddressBytes keyOf(const boost::asio::ip::address& address) const;
  // Whether the network `client` belongs to may push one bucket out of the
  // full table now.
  bool spendNetworkBudget(const boost::asio::ip::address& client, Clock::time_point now);

  double perSecond_;
  double capacity_;
  unsigned ipv6Prefix_;
  std::size_t maxClients_;
  unsigned ipv4NetworkPrefix_;
  unsigned ipv6NetworkPrefix_;
  double budgetCapacity_;
  double budgetPerSecond_;
  std::uint32_t created_ = 0;
  std::list<Bucket> byLastUse_;  // least recently used first
  std::unordered_map<AddressBytes, std::list<Bucket>::iterator, AddressBytesHash> index_;
  Table budgets_;  // per client network that pushed buckets out
};

}  // namespace quorvel::service
