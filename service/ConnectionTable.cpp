// SPDX-License-Identifier: Apache-2.0
#include "ConnectionTable.h"

#include <iterator>

namespace quorvel::service {

// Counts connections per address and network and picks which one to close when a newcomer needs
// room. admit() only checks and evicts, so add() must follow to take the slot. Each entry hangs in
// one list per network level, chosen by its state, and its coarsest group is ranked in the BySlots
// sets that evictMostCrowded() reads. Lists and sets hold raw pointers into the maps, so an entry
// is detached before it is erased, and a group leaves the sets before it is dropped.
std::size_t ConnectionTable::GroupKeyHash::operator()(const GroupKey& key) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : key) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// Marked coarsest so that reindex() ranks the exempt group too; otherwise exempt connections could
// never be evicted to make room in the total.
ConnectionTable::ConnectionTable(Limits limits) : limits_(limits) { exempt_.coarsest = true; }

ConnectionTable::~ConnectionTable() = default;

std::vector<std::pair<ConnectionTable::GroupKey, std::size_t>> ConnectionTable::networksOf(
    const boost::asio::ip::address& address) const {
  auto plain = unmapped(address);
  std::vector<std::pair<unsigned, std::size_t>> levels;  // prefix, cap
  if (plain.is_v4()) {
    levels.push_back({limits_.ipv4Prefix, limits_.perNetwork});
  } else {
    levels.push_back({limits_.ipv6Prefix, limits_.perNetwork});
    // Only prefixes coarser than the last one are added, so the levels stay distinct and at most
    // kMaxLevels. With ipv6Prefix 64 they are 64, 56, 48; with 56 they are 56 and 48.
    for (auto [prefix, cap] : {std::pair<unsigned, std::size_t>{56, limits_.per56},
                               std::pair<unsigned, std::size_t>{48, limits_.per48}})
      if (prefix < levels.back().first) levels.push_back({prefix, cap});
  }
  std::vector<std::pair<GroupKey, std::size_t>> networks;
  for (auto [prefix, cap] : levels) {
    AddressBytes bytes = networkBytes(plain, prefix, prefix);
    GroupKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    // The prefix keeps a /56 and a /48 with the same masked bytes apart, and the top bit marks
    // IPv4: an IPv4 /24 ends in 0x98, an IPv6 /24 in 0x18.
    key[16] = static_cast<unsigned char>(prefix | (plain.is_v4() ? 0x80u : 0u));
    networks.push_back({key, cap});
  }
  return networks;
}

ConnectionTable::Group* ConnectionTable::findGroup(const GroupKey& key) {
  auto found = groups_.find(key);
  return found == groups_.end() ? nullptr : &found->second;
}

ConnectionTable::Admission ConnectionTable::makeRoomWithinCaps(
    const boost::asio::ip::address& peer) {
  // The address cap comes before any eviction, so a peer refused for it costs no other connection
  // its slot.
  auto address = perAddress_.find(addressBytes(peer));
  if (address != perAddress_.end() && address->second >= limits_.perAddress)
    return Admission::tooManyFromAddress;
  for (const auto& [key, cap] : networksOf(peer)) {
    Group* group = findGroup(key);
    // A network at its cap makes room from within: its own waiting connections.
    while (group && group->slots >= cap) {
      if (!evictFrom(*group)) return Admission::tooManyFromNetwork;
      // Looked up again because the eviction may have emptied the group and erased it, which
      // leaves the old pointer dangling; a null result ends the loop.
      group = findGroup(key);
    }
  }
  return Admission::admitted;
}

// False means that every connection in the group is busy. The group may be gone after a true
// result, so callers must not use the reference again.
bool ConnectionTable::evictFrom(Group& group) {
  if (!group.blocked.empty()) {
    evictEntry(*group.blocked.first);
    return true;
  }
  if (!group.waiting.empty()) {
    evictEntry(*group.waiting.first);
    return true;
  }
  if (!group.reading.empty()) {
    evictEntry(*group.reading.first);
    return true;
  }
  return false;
}

bool ConnectionTable::evictMostCrowded() {
  // The last rank has the most slots. At 5 slots each, a group waiting since 10 beats one since
  // 20, as ~10 is the larger number. The sets are tried in the same order as the lists in
  // evictFrom(), so both settle on the same state.
  for (BySlots* bySlots : {&blockedBySlots_, &waitingBySlots_, &readingBySlots_})
    if (!bySlots->empty()) return evictFrom(*std::get<2>(*std::prev(bySlots->end())));
  return false;
}

void ConnectionTable::evictEntry(Entry& entry) {
  Evictable* connection = entry.connection;
  // The entry is out of the table before evict() runs, so a remove() called from there finds
  // nothing to do. The pointer is copied first because forget() destroys the entry.
  detach(entry);
  forget(connection);
  ++evictions_;
  connection->evict();
}

ConnectionTable::Admission ConnectionTable::admit(const boost::asio::ip::address& peer,
                                                  bool exempt) {
  if (!exempt) {
    if (auto caps = makeRoomWithinCaps(peer); caps != Admission::admitted) return caps;
  }
  // An eviction within the caps may already have freed a slot here, in which case no second
  // connection has to go.
  if (entries_.size() < limits_.total) return Admission::admitted;
  return evictMostCrowded() ? Admission::admitted : Admission::full;
}

void ConnectionTable::add(Evictable& connection, const boost::asio::ip::address& peer,
                          bool exempt) {
  // An unordered_map keeps its elements in place when it rehashes, so the lists and lastFound_ may
  // point at this entry until it is erased.
  Entry& entry = entries_[&connection];
  entry.connection = &connection;
  entry.state = State::waiting;
  attach(entry, peer, exempt);
}

ConnectionTable::Entry* ConnectionTable::entryOf(Evictable& connection) {
  if (lastFound_ && lastFound_->connection == &connection) return lastFound_;
  auto found = entries_.find(&connection);
  lastFound_ = found == entries_.end() ? nullptr : &found->second;
  return lastFound_;
}

void ConnectionTable::forget(Evictable* connection) {
  // The cached pointer must go with the entry, or the next entryOf() would read freed memory.
  if (lastFound_ && lastFound_->connection == connection) lastFound_ = nullptr;
  entries_.erase(connection);
}

bool ConnectionTable::reassign(Evictable& connection, const boost::asio::ip::address& client) {
  Entry* found = entryOf(connection);
  if (!found) return false;
  Entry& entry = *found;
  // Detached first, so that the connection neither counts against the new client's caps nor can be
  // picked for eviction while room is made.
  detach(entry);
  if (makeRoomWithinCaps(client) != Admission::admitted) {
    // A refused connection stays in the table as exempt: it still fills a slot of the total until
    // it is removed.
    attach(entry, client, true);
    return false;
  }
  attach(entry, client, false);
  return true;
}

void ConnectionTable::markWaiting(Evictable& connection) {
  if (Entry* found = entryOf(connection)) setState(*found, State::waiting);
}

// Marking a connection that is already reading moves it to the end of the list with a new time, so
// it is evicted later.
void ConnectionTable::markReading(Evictable& connection) {
  if (Entry* found = entryOf(connection)) setState(*found, State::reading);
}

void ConnectionTable::markBusy(Evictable& connection) {
  Entry* found = entryOf(connection);
  if (found && found->state != State::busy) setState(*found, State::busy);
}

void ConnectionTable::markWriteBlocked(Evictable& connection) {
  if (Entry* found = entryOf(connection)) setState(*found, State::writeBlocked);
}

// Unknown connections are ignored, which lets one that was evicted earlier still call this.
void ConnectionTable::remove(Evictable& connection) {
  Entry* found = entryOf(connection);
  if (!found) return;
  detach(*found);
  forget(&connection);
}

void ConnectionTable::closeIdle(bool silentToo) {
  // A connection may close, and leave the table, while it is asked.
  std::vector<Evictable*> all;
  for (auto& [connection, entry] : entries_) all.push_back(connection);
  for (Evictable* connection : all)
    if (entries_.count(connection)) connection->closeIfIdle(silentToo);
}

void ConnectionTable::evictAll() {
  // Collected beforehand because erasing entries would invalidate the iterator of a loop over the
  // map. These closures do not count in evictions_.
  std::vector<Evictable*> all;
  for (auto& [connection, entry] : entries_) all.push_back(connection);
  for (Evictable* connection : all) {
    detach(*entryOf(*connection));
    forget(connection);
    connection->evict();
  }
}

void ConnectionTable::attach(Entry& entry, const boost::asio::ip::address& peer, bool exempt) {
  entry.exempt = exempt;
  entry.address = addressBytes(peer);
  if (exempt) {
    entry.levels = 1;
    entry.groups[0] = &exempt_;
  } else {
    ++perAddress_[entry.address];
    auto networks = networksOf(peer);
    entry.levels = networks.size();
    for (std::size_t i = 0; i < networks.size(); ++i) {
      Group& group = groups_[networks[i].first];
      group.key = networks[i].first;
      group.cap = networks[i].second;
      // The last level is the coarsest; an IPv4 address has one level, so its only group is also
      // the ranked one.
      group.coarsest = i + 1 == networks.size();
      entry.groups[i] = &group;
    }
  }
  // Slots are raised before reindex(), since the rank contains them.
  for (std::size_t i = 0; i < entry.levels; ++i) ++entry.groups[i]->slots;
  link(entry);
  reindex(*entry.groups[entry.levels - 1]);
}

void ConnectionTable::detach(Entry& entry) {
  // Zero levels means that the entry is already detached, so nothing is counted down twice.
  if (entry.levels == 0) return;
  unlink(entry);
  for (std::size_t i = 0; i < entry.levels; ++i) --entry.groups[i]->slots;
  // With no slot left the lists are empty, and this takes the group's ranks out of the sets. It
  // must come before dropIfEmpty(), or the sets would keep a pointer to an erased group.
  reindex(*entry.groups[entry.levels - 1]);
  if (!entry.exempt) {
    auto address = perAddress_.find(entry.address);
    if (address != perAddress_.end() && --address->second == 0) perAddress_.erase(address);
    for (std::size_t i = 0; i < entry.levels; ++i) dropIfEmpty(entry.groups[i]);
  }
  entry.levels = 0;
  entry.groups = {};
}

ConnectionTable::WaitList& ConnectionTable::listOf(Entry& entry, std::size_t level) {
  Group& group = *entry.groups[level];
  switch (entry.state) {
    case State::waiting:
      return group.waiting;
    case State::reading:
      return group.reading;
    // Only writeBlocked gets here, as link() and unlink() return early for busy entries.
    default:
      return group.blocked;
  }
}

void ConnectionTable::link(Entry& entry) {
  if (entry.state == State::busy) return;
  // The clock rises with each link, so appending at the end keeps every list sorted by age and no
  // two entries share a time.
  entry.since = ++clock_;
  for (std::size_t i = 0; i < entry.levels; ++i) {
    WaitList& list = listOf(entry, i);
    entry.links[i] = Link{list.last, nullptr};
    (list.last ? list.last->links[i].next : list.first) = &entry;
    list.last = &entry;
  }
}

void ConnectionTable::unlink(Entry& entry) {
  if (entry.state == State::busy) return;
  for (std::size_t i = 0; i < entry.levels; ++i) {
    WaitList& list = listOf(entry, i);
    // A group sits at the same level in all its entries, so links[i] of a neighbour belongs to
    // this same list.
    Link& link = entry.links[i];
    (link.previous ? link.previous->links[i].next : list.first) = link.next;
    (link.next ? link.next->links[i].previous : list.last) = link.previous;
    link = Link{};
  }
}

void ConnectionTable::setState(Entry& entry, State state) {
  // Unlinked under the old state, because listOf() picks the list by state; changing it first
  // would patch the wrong list.
  unlink(entry);
  entry.state = state;
  link(entry);
  reindex(*entry.groups[entry.levels - 1]);
}

void ConnectionTable::reindex(Group& group) {
  if (!group.coarsest) return;
  auto place = [&group](BySlots& bySlots, std::optional<Rank>& placed, const WaitList& list) {
    std::optional<Rank> rank;
    if (!list.empty()) rank = Rank{group.slots, ~list.first->since, &group};
    if (rank == placed) return;
    // The rank is the set's key and cannot change in place, so the old one, remembered in placed,
    // is erased and the new one inserted. A group going from 2 slots to 3 moves this way.
    if (placed) bySlots.erase(*placed);
    placed = rank;
    if (rank) bySlots.insert(*rank);
  };
  place(blockedBySlots_, group.blockedRank, group.blocked);
  place(waitingBySlots_, group.waitingRank, group.waiting);
  place(readingBySlots_, group.readingRank, group.reading);
}

void ConnectionTable::dropIfEmpty(Group* group) {
  // The exempt group is a member, not an element of groups_, so it stays even with no slots.
  if (group != &exempt_ && group->slots == 0) groups_.erase(group->key);
}

}  // namespace quorvel::service
