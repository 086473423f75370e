// SPDX-License-Identifier: Apache-2.0
#pragma once
// A token bucket per client, in a table of bounded size. An IPv4 client is one
// address; an IPv6 client is one network (a /64 by default), since a host
// gets a whole /64 to pick addresses from.
//
// A full table forgets its least recently used bucket, so a newcomer is never
// refused for want of room. Forgetting a bucket refills it, so each peer (the
// TCP peer that asked: a client, or the balancer or proxy that named clients)
// has a budget for pushing buckets out: at most half the table at once, and
// then half the table in the time an empty bucket takes to refill. No peer can
// flush a bucket before it would have refilled on its own.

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
              std::size_t maxClients = 100000);

  struct Decision {
    enum class Outcome { allowed, limited, peerBudgetSpent } outcome = Outcome::allowed;
    // Counts the client's datagrams, from a different start for each new
    // bucket: which of the sending sockets this datagram leaves from.
    std::uint32_t sequence = 0;
    bool allowed() const { return outcome == Outcome::allowed; }
  };
  // Takes one token for `client`, on behalf of `peer`.
  Decision take(const boost::asio::ip::address& client, const boost::asio::ip::address& peer,
                Clock::time_point now = Clock::now());
  // The client asks for itself.
  bool allow(const boost::asio::ip::address& address, Clock::time_point now = Clock::now()) {
    return take(address, address, now).allowed();
  }
  // Gives back the token of a request that could not be served.
  void refund(const boost::asio::ip::address& address);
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
  // Whether `peer` may push one bucket out of the full table now.
  bool spendPeerBudget(const AddressBytes& peer, Clock::time_point now);

  double perSecond_;
  double capacity_;
  unsigned ipv6Prefix_;
  std::size_t maxClients_;
  double budgetCapacity_;
  double budgetPerSecond_;
  std::uint32_t created_ = 0;
  std::list<Bucket> byLastUse_;  // least recently used first
  std::unordered_map<AddressBytes, std::list<Bucket>::iterator, AddressBytesHash> index_;
  Table budgets_;  // per peer that pushed buckets out
};

}  // namespace quorvel::service
