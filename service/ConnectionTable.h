// SPDX-License-Identifier: Apache-2.0
#pragma once
// Every open connection, counted per address and per network, with the idle
// or unfinished ones in the order they started waiting. When all slots are
// full the connection that has waited longest makes room: a crowd of idle or
// half-sent connections can delay a newcomer, never lock it out.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "IpNetwork.h"

namespace quorvel::service {

// What the table can do to a connection: close it.
class Evictable {
 public:
  virtual void evict() = 0;

 protected:
  ~Evictable() = default;
};

class ConnectionTable {
 public:
  struct Limits {
    std::size_t total = 1000;
    std::size_t perAddress = 32;
    std::size_t perNetwork = 64;
    unsigned ipv4Prefix = 24;
    unsigned ipv6Prefix = 64;
  };
  enum class Admission { admitted, tooManyFromAddress, tooManyFromNetwork, full };

  explicit ConnectionTable(Limits limits) : limits_(limits) {}

  // Whether a connection from `peer` may start, evicting the longest-waiting
  // idle connection if that makes room. Exempt peers (trusted proxies, load
  // balancers) count only towards the total.
  Admission admit(const boost::asio::ip::address& peer, bool exempt);
  std::size_t evictions() const { return evictions_; }

  // A connection starts waiting for its first request.
  void add(Evictable& connection, const boost::asio::ip::address& peer, bool exempt);
  // The connection turns out to carry `client` (a load balancer named it):
  // from now on it counts towards that client's caps, not its peer's. False,
  // and the connection counts for nobody, when the client is at a cap.
  bool reassign(Evictable& connection, const boost::asio::ip::address& client);
  // Waiting for (part of) a request: it may be evicted, oldest first.
  void markWaiting(Evictable& connection);
  // Answering: it keeps its slot.
  void markBusy(Evictable& connection);
  void remove(Evictable& connection);
  // Closes every connection, for shutting down.
  void evictAll();
  std::size_t open() const { return entries_.size(); }

 private:
  struct Entry {
    AddressBytes address;
    AddressBytes network;
    bool exempt;
    std::optional<std::list<Evictable*>::iterator> waiting;
  };
  void forget(std::unordered_map<Evictable*, Entry>::iterator entry);
  Admission capsAllow(const boost::asio::ip::address& peer) const;

  Limits limits_;
  std::unordered_map<Evictable*, Entry> entries_;
  std::list<Evictable*> waiting_;  // longest waiting first
  std::unordered_map<AddressBytes, std::size_t, AddressBytesHash> perAddress_;
  std::unordered_map<AddressBytes, std::size_t, AddressBytesHash> perNetwork_;
  std::size_t evictions_ = 0;
};

}  // namespace quorvel::service
