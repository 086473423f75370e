// SPDX-License-Identifier: Apache-2.0
#pragma once
// Every open connection, counted per address and per network: an IPv4 /24,
// and an IPv6 /64, /56 and /48. A crowd of idle, half-sent or unread
// connections can delay a newcomer, never lock it out:
//
// - When all slots are full, a connection that waits makes room: first one
//   whose reply is stuck because its client does not read (write-blocked),
//   then one idle (nothing of a request sent), then one with a request under
//   way; each from the network (IPv4 /24, IPv6 /48) that holds the most
//   slots, the longest waiting there first. A crowd of silent connections
//   thus goes before a client that sends its request slowly.
// - A network at its cap makes room for its own newcomer the same way, from
//   within itself; only an address at its cap is refused.

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "IpNetwork.h"

namespace quorvel::service {

// What the table can do to a connection: close it, now or once idle.
class Evictable {
 public:
  virtual void evict() = 0;
  // Shutting down: closes the connection if it waits between requests, or
  // if `silentToo` and no byte of a first request has come; a request under
  // way is answered first.
  virtual void closeIfIdle(bool silentToo) = 0;

 protected:
  ~Evictable() = default;
};

class ConnectionTable {
 public:
  struct Limits {
    std::size_t total = 1000;
    std::size_t perAddress = 32;
    std::size_t perNetwork = 64;  // IPv4 /ipv4Prefix, IPv6 /ipv6Prefix
    std::size_t per56 = 128;      // IPv6
    std::size_t per48 = 256;      // IPv6
    unsigned ipv4Prefix = 24;
    unsigned ipv6Prefix = 64;
  };
  enum class Admission { admitted, tooManyFromAddress, tooManyFromNetwork, full };

  explicit ConnectionTable(Limits limits);
  ~ConnectionTable();
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Whether a connection from `peer` may start, evicting a waiting
  // connection if that makes room. Exempt peers (trusted proxies, load
  // balancers) count only towards the total.
  Admission admit(const boost::asio::ip::address& peer, bool exempt);
  std::size_t evictions() const { return evictions_; }

  // A connection starts waiting for its first request.
  void add(Evictable& connection, const boost::asio::ip::address& peer, bool exempt);
  // The connection turns out to carry `client` (a load balancer named it, or
  // named none and so the balancer itself): from now on it counts towards
  // that client's caps. False, and the connection counts for nobody, when
  // the client's address is at its cap.
  bool reassign(Evictable& connection, const boost::asio::ip::address& client);
  // Waiting for a request, nothing of it read: it may be evicted, oldest first.
  void markWaiting(Evictable& connection);
  // Part of a request has come: evicted only when no idle connection is left.
  void markReading(Evictable& connection);
  // Answering: it keeps its slot.
  void markBusy(Evictable& connection);
  // Its reply waits for a client that does not read: evicted before any other.
  void markWriteBlocked(Evictable& connection);
  void remove(Evictable& connection);
  // For shutting down: closes the connections that wait for a request (see
  // Evictable::closeIfIdle), or every connection.
  void closeIdle(bool silentToo);
  void evictAll();
  std::size_t open() const { return entries_.size(); }

 private:
  enum class State { busy, waiting, reading, writeBlocked };
  struct Entry;
  struct Group;
  // Entries in the order they started to wait, linked through the entries
  // themselves: a connection that turns busy and waits again, once per
  // request, costs no allocation.
  struct WaitList {
    Entry* first = nullptr;
    Entry* last = nullptr;
    bool empty() const { return first == nullptr; }
  };
  struct Link {
    Entry* previous = nullptr;
    Entry* next = nullptr;
  };
  using GroupKey = std::array<unsigned char, 17>;  // masked address and prefix
  // Slots held, then the longest wait (bits inverted: the oldest ranks
  // highest): the last in a set is the one to evict from.
  using Rank = std::tuple<std::size_t, std::uint64_t, Group*>;
  struct Group {
    GroupKey key{};
    std::optional<Rank> blockedRank;  // where it stands in blockedBySlots_
    std::optional<Rank> waitingRank;
    std::optional<Rank> readingRank;
    std::size_t slots = 0;
    std::size_t cap = 0;  // 0: no cap (the exempt connections' group)
    bool coarsest = false;
    WaitList waiting;  // longest waiting first
    WaitList reading;
    WaitList blocked;
  };
  static constexpr std::size_t kMaxLevels = 3;
  struct Entry {
    Evictable* connection = nullptr;
    AddressBytes address{};
    bool exempt = false;
    State state = State::waiting;
    std::size_t levels = 0;
    std::uint64_t since = 0;                  // when it entered its list
    std::array<Group*, kMaxLevels> groups{};  // finest to coarsest
    std::array<Link, kMaxLevels> links{};     // in its groups' lists, by level
  };
  struct GroupKeyHash {
    std::size_t operator()(const GroupKey& key) const;
  };
  using BySlots = std::set<Rank>;

  // The networks `address` belongs to, finest first, with their caps.
  std::vector<std::pair<GroupKey, std::size_t>> networksOf(
      const boost::asio::ip::address& address) const;
  Group* findGroup(const GroupKey& key);
  Entry* entryOf(Evictable& connection);
  // Drops the connection's entry.
  void forget(Evictable* connection);
  // Caps for a non-exempt `peer`, evicting within a network at its cap.
  Admission makeRoomWithinCaps(const boost::asio::ip::address& peer);
  bool evictFrom(Group& group);
  bool evictMostCrowded();
  void evictEntry(Entry& entry);

  void attach(Entry& entry, const boost::asio::ip::address& peer, bool exempt);
  void detach(Entry& entry);
  void link(Entry& entry);
  void unlink(Entry& entry);
  void setState(Entry& entry, State state);
  WaitList& listOf(Entry& entry, std::size_t level);
  // Puts the group where it now ranks in the sets; a group whose rank did
  // not change stays where it is.
  void reindex(Group& group);
  void dropIfEmpty(Group* group);

  Limits limits_;
  std::unordered_map<Evictable*, Entry> entries_;
  // The entry last looked up: a connection changes its state several times
  // a request, mostly twice or more in a row.
  Entry* lastFound_ = nullptr;
  std::unordered_map<GroupKey, Group, GroupKeyHash> groups_;
  Group exempt_;  // the exempt connections, as one network
  std::unordered_map<AddressBytes, std::size_t, AddressBytesHash> perAddress_;
  // Coarsest networks with a connection to evict, by the slots they hold.
  BySlots blockedBySlots_;
  BySlots waitingBySlots_;
  BySlots readingBySlots_;
  std::size_t evictions_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace quorvel::service
