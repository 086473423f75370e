// SPDX-License-Identifier: Apache-2.0
#include "HostAddresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <bitset>
#include <cstring>
#include <optional>

#include "LocalRoutes.h"

namespace quorvel::service {

namespace {
// Answers whether an address belongs to this host from a cached prefix set. A lookup first
// rebuilds the set if the last attempt is at least a second old, so that lookup pays for the
// system reads. The interface list and the local routes are kept apart, so when one read fails its
// last result is merged with the other's new one. Nothing here locks: lookups must not overlap.
constexpr std::chrono::seconds kRefreshInterval{1};

unsigned prefixOf(const sockaddr_in6& mask) {
  unsigned bits = 0;
  for (unsigned char byte : mask.sin6_addr.s6_addr)
    bits += static_cast<unsigned>(std::bitset<8>(byte).count());
  return bits;
}

// The address with every bit past the prefix cleared.
boost::asio::ip::address_v6 subnetRouter(std::array<unsigned char, 16> bytes, unsigned prefix) {
  for (unsigned i = 0; i < bytes.size(); ++i) {
    unsigned keep = prefix > i * 8 ? prefix - i * 8 : 0;
    // For a /60, bytes 0 to 6 stay whole, byte 7 keeps 4 bits (0xFF00 >> 4, cut to 0xF0), and
    // later bytes become 0.
    if (keep < 8) bytes[i] &= static_cast<unsigned char>(0xFF00u >> keep);
  }
  return boost::asio::ip::address_v6(bytes);
}

// nullopt means the read failed; an empty list is a valid result and replaces the old one.
std::optional<std::vector<IpNetwork>> readInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<IpNetwork> found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      std::array<unsigned char, 4> bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                  bytes.size());
      found.push_back({boost::asio::ip::address_v4(bytes), 32});
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      std::array<unsigned char, 16> bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                  bytes.size());
      found.push_back({boost::asio::ip::address_v6(bytes), 128});
      // The prefix's subnet-router anycast address is this host's when it
      // forwards (the local table has it then) and its router's when not:
      // never a client's.
      if (entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET6) {
        unsigned prefix = prefixOf(*reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask));
        // In a /127 both addresses can be ordinary hosts, and a /128 would only repeat the address
        // itself.
        if (prefix > 0 && prefix < 127) found.push_back({subnetRouter(bytes, prefix), 128});
      }
    }
  }
  ::freeifaddrs(list);
  return found;
}
}  // namespace

HostAddresses::HostAddresses() { refresh(Clock::now()); }

bool HostAddresses::contains(const boost::asio::ip::address& address, Clock::time_point now) {
  if (now - refreshed_ >= kRefreshInterval) refresh(now);
  return known_.contains(address);
}

void HostAddresses::refresh(Clock::time_point now) {
  // Stamped before reading, so a failed read is also retried only after the interval, not on each
  // lookup.
  refreshed_ = now;
  auto interfaces = readInterfaces();
  auto localRoutes = readLocalRoutes();
  if (!interfaces && !localRoutes) return;
  if (interfaces) interfaces_ = std::move(*interfaces);
  if (localRoutes) localRoutes_ = std::move(*localRoutes);
  // Copied, not moved: the next refresh may need interfaces_ again.
  std::vector<IpNetwork> all = interfaces_;
  all.insert(all.end(), localRoutes_.begin(), localRoutes_.end());
  known_ = PrefixSet(all);
}

}  // namespace quorvel::service
