// SPDX-License-Identifier: Apache-2.0
#include "HostAddresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvel::service {

namespace {
constexpr std::chrono::seconds kRefreshInterval{1};
}

HostAddresses::HostAddresses() { refresh(Clock::now()); }

bool HostAddresses::contains(const boost::asio::ip::address& address, Clock::time_point now) {
  if (now - refreshed_ >= kRefreshInterval) refresh(now);
  AddressBytes key = addressBytes(address);
  return std::find(addresses_.begin(), addresses_.end(), key) != addresses_.end();
}

void HostAddresses::refresh(Clock::time_point now) {
  refreshed_ = now;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  std::vector<AddressBytes> found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      std::array<unsigned char, 4> bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                  bytes.size());
      found.push_back(addressBytes(boost::asio::ip::address_v4(bytes)));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      std::array<unsigned char, 16> bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                  bytes.size());
      found.push_back(addressBytes(boost::asio::ip::address_v6(bytes)));
    }
  }
  ::freeifaddrs(list);
  addresses_ = std::move(found);
}

}  // namespace quorvel::service
