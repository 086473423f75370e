// SPDX-License-Identifier: Apache-2.0
#include "ConnectionTable.h"

namespace quorvel::service {

namespace {
std::size_t countOf(const std::unordered_map<AddressBytes, std::size_t, AddressBytesHash>& counts,
                    const AddressBytes& key) {
  auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

void decrement(std::unordered_map<AddressBytes, std::size_t, AddressBytesHash>& counts,
               const AddressBytes& key) {
  auto found = counts.find(key);
  if (found != counts.end() && --found->second == 0) counts.erase(found);
}
}  // namespace

ConnectionTable::Admission ConnectionTable::capsAllow(const boost::asio::ip::address& peer) const {
  if (countOf(perAddress_, addressBytes(peer)) >= limits_.perAddress)
    return Admission::tooManyFromAddress;
  if (countOf(perNetwork_, networkBytes(peer, limits_.ipv4Prefix, limits_.ipv6Prefix)) >=
      limits_.perNetwork)
    return Admission::tooManyFromNetwork;
  return Admission::admitted;
}

ConnectionTable::Admission ConnectionTable::admit(const boost::asio::ip::address& peer,
                                                  bool exempt) {
  if (!exempt) {
    if (auto caps = capsAllow(peer); caps != Admission::admitted) return caps;
  }
  if (entries_.size() < limits_.total) return Admission::admitted;
  if (waiting_.empty()) return Admission::full;
  Evictable* oldest = waiting_.front();
  forget(entries_.find(oldest));
  ++evictions_;
  oldest->evict();
  return Admission::admitted;
}

void ConnectionTable::add(Evictable& connection, const boost::asio::ip::address& peer,
                          bool exempt) {
  Entry entry{addressBytes(peer), networkBytes(peer, limits_.ipv4Prefix, limits_.ipv6Prefix),
              exempt, waiting_.insert(waiting_.end(), &connection)};
  if (!exempt) {
    ++perAddress_[entry.address];
    ++perNetwork_[entry.network];
  }
  entries_.emplace(&connection, entry);
}

bool ConnectionTable::reassign(Evictable& connection, const boost::asio::ip::address& client) {
  auto found = entries_.find(&connection);
  if (found == entries_.end()) return false;
  Entry& entry = found->second;
  if (!entry.exempt) {
    decrement(perAddress_, entry.address);
    decrement(perNetwork_, entry.network);
    entry.exempt = true;
  }
  if (capsAllow(client) != Admission::admitted) return false;
  entry.address = addressBytes(client);
  entry.network = networkBytes(client, limits_.ipv4Prefix, limits_.ipv6Prefix);
  entry.exempt = false;
  ++perAddress_[entry.address];
  ++perNetwork_[entry.network];
  return true;
}

void ConnectionTable::markWaiting(Evictable& connection) {
  auto found = entries_.find(&connection);
  if (found == entries_.end()) return;
  if (found->second.waiting)
    waiting_.splice(waiting_.end(), waiting_, *found->second.waiting);
  else
    found->second.waiting = waiting_.insert(waiting_.end(), &connection);
}

void ConnectionTable::markBusy(Evictable& connection) {
  auto found = entries_.find(&connection);
  if (found == entries_.end() || !found->second.waiting) return;
  waiting_.erase(*found->second.waiting);
  found->second.waiting.reset();
}

void ConnectionTable::remove(Evictable& connection) {
  auto found = entries_.find(&connection);
  if (found != entries_.end()) forget(found);
}

void ConnectionTable::forget(std::unordered_map<Evictable*, Entry>::iterator entry) {
  if (entry->second.waiting) waiting_.erase(*entry->second.waiting);
  if (!entry->second.exempt) {
    decrement(perAddress_, entry->second.address);
    decrement(perNetwork_, entry->second.network);
  }
  entries_.erase(entry);
}

void ConnectionTable::evictAll() {
  std::vector<Evictable*> all;
  for (auto& [connection, entry] : entries_) all.push_back(connection);
  for (Evictable* connection : all) {
    forget(entries_.find(connection));
    connection->evict();
  }
}

}  // namespace quorvel::service
