// SPDX-License-Identifier: Apache-2.0
// Linux keeps its IPv4 routing table in /proc/net/route (IPv6's in
// /proc/net/ipv6_route); the addresses there
// are 32-bit words printed in hex, in network byte order as stored in memory.
#include "sys/DefaultRoute.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "sys/sockets/SocketAddress.h"

namespace sys {

namespace {
constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteViaGateway = 0x2;

IpAddress fromRouteWord(std::uint32_t word) {
  IpAddress address;
  std::memcpy(address.bytes.data(), &word, sizeof word);
  return address;
}

struct DefaultRouteEntry {
  std::string interfaceName;
  IpAddress gateway;
};

// The default route with the lowest metric among those that name a gateway
// (a tunnel's route often names only its device).
std::optional<DefaultRouteEntry> bestDefaultRoute() {
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // column names
  std::optional<DefaultRouteEntry> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string interfaceName, destination, gateway, flags, references, use, metric, mask;
    if (!(fields >> interfaceName >> destination >> gateway >> flags >> references >> use >>
          metric >> mask))
      continue;
    unsigned long flagBits = std::stoul(flags, nullptr, 16);
    if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0 ||
        !(flagBits & kRouteUp) || !(flagBits & kRouteViaGateway))
      continue;
    unsigned long metricValue = std::stoul(metric);
    if (best && metricValue >= bestMetric) continue;
    best = DefaultRouteEntry{
        interfaceName, fromRouteWord(static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16)))};
    bestMetric = metricValue;
  }
  return best;
}
}  // namespace

std::optional<IpAddress> defaultGatewayIpv4() {
  auto route = bestDefaultRoute();
  if (!route) return std::nullopt;
  return route->gateway;
}

// /proc/net/ipv6_route: destination, its prefix length, source, its length,
// next hop, metric (hex), reference count, use, flags, interface.
std::optional<IpAddress> defaultGatewayIpv6() {
  std::ifstream table("/proc/net/ipv6_route");
  std::string line;
  std::optional<IpAddress> best;
  unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, sourceLength, nextHop, metric, references, use, flags,
        interfaceName;
    if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >>
          references >> use >> flags >> interfaceName) ||
        nextHop.size() != 32 || length != "00" ||
        destination.find_first_not_of('0') != std::string::npos ||
        nextHop.find_first_not_of('0') == std::string::npos ||
        !(std::stoul(flags, nullptr, 16) & kRouteUp))
      continue;
    unsigned long metricValue = std::stoul(metric, nullptr, 16);
    if (best && metricValue >= bestMetric) continue;
    IpAddress gateway;
    gateway.family = AddressFamily::IPv6;
    for (std::size_t i = 0; i < 16; ++i)
      gateway.bytes[i] =
          static_cast<std::uint8_t>(std::stoul(nextHop.substr(2 * i, 2), nullptr, 16));
    if (gateway.bytes[0] == 0xfe && (gateway.bytes[1] & 0xc0) == 0x80)
      gateway.scopeId = ::if_nametoindex(interfaceName.c_str());
    best = gateway;
    bestMetric = metricValue;
  }
  return best;
}

std::optional<IpAddress> localAddressTowards(const IpAddress& peer) {
  int fd = ::socket(peer.family == AddressFamily::IPv4 ? AF_INET : AF_INET6,
                    SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::nullopt;
  // Connecting a datagram socket only picks the route and the source address.
  sockaddr_storage storage;
  socklen_t length = native::toSockaddr(Endpoint{peer, 9}, storage);
  std::optional<IpAddress> local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0)
      local = native::fromSockaddr(own).address;
  }
  ::close(fd);
  return local;
}

namespace {

// Link types of tunnels: tun devices and WireGuard have no link-layer
// header (ARPHRD_NONE), the kernel's own tunnels have types of their own.
bool isTunnelLinkType(unsigned short type) {
  constexpr unsigned short kIp6Gre = 823;  // ARPHRD_IP6GRE, which glibc's header lacks
  switch (type) {
    case ARPHRD_NONE:
    case ARPHRD_PPP:
    case ARPHRD_RAWIP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case kIp6Gre:
      return true;
    default:
      return false;
  }
}

// A tap device (OpenVPN's bridged mode) looks like Ethernet: only its name tells.
bool hasTunnelName(const std::string& name) {
  for (const char* prefix : {"tun", "tap", "wg", "ppp"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

bool sameAddress(const sockaddr* entry, const IpAddress& address) {
  if (!entry || (entry->sa_family != AF_INET && entry->sa_family != AF_INET6)) return false;
  sockaddr_storage storage{};
  std::memcpy(&storage, entry,
              entry->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  IpAddress held = native::fromSockaddr(storage).address;
  return held.family == address.family && held.bytes == address.bytes;
}

}  // namespace

std::optional<LocalRoute> routeTowards(const IpAddress& peer) {
  auto source = localAddressTowards(peer);
  if (!source) return std::nullopt;
  LocalRoute route{*source, {}, false};
  // getifaddrs lists each address with its interface's name, and each
  // interface once more as a link (AF_PACKET) with its link type. /sys is no
  // help: it shows the interfaces of the network namespace it was mounted in.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return route;
  for (const ifaddrs* entry = list; entry && route.interfaceName.empty(); entry = entry->ifa_next)
    if (entry->ifa_name && sameAddress(entry->ifa_addr, *source))
      route.interfaceName = entry->ifa_name;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET && entry->ifa_name &&
        route.interfaceName == entry->ifa_name)
      route.tunnel =
          isTunnelLinkType(reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)->sll_hatype);
  ::freeifaddrs(list);
  route.tunnel = route.tunnel || hasTunnelName(route.interfaceName);
  return route;
}

// /proc/net/if_inet6: address (32 hex digits), interface index, prefix
// length, scope, flags (the low byte of the kernel's IFA_F_* bits), name.
// getifaddrs gives no flags.
std::vector<InterfaceAddress> ipv6AddressesBeside(const IpAddress& local) {
  constexpr unsigned kTemporary = 0x01;   // IFA_F_TEMPORARY
  constexpr unsigned kDadFailed = 0x08;   // IFA_F_DADFAILED
  constexpr unsigned kDeprecated = 0x20;  // IFA_F_DEPRECATED
  constexpr unsigned kTentative = 0x40;   // IFA_F_TENTATIVE
  struct Row {
    std::string interfaceIndex;
    InterfaceAddress entry;
  };
  std::vector<Row> rows;
  std::ifstream table("/proc/net/if_inet6");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, index, prefixLength, scope, flags;
    if (!(fields >> address >> index >> prefixLength >> scope >> flags) || address.size() != 32)
      continue;
    Row row{index, {}};
    row.entry.address.family = AddressFamily::IPv6;
    for (std::size_t i = 0; i < 16; ++i)
      row.entry.address.bytes[i] =
          static_cast<std::uint8_t>(std::stoul(address.substr(2 * i, 2), nullptr, 16));
    unsigned flagBits = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
    row.entry.temporary = flagBits & kTemporary;
    row.entry.preferred = !(flagBits & (kDadFailed | kDeprecated | kTentative));
    rows.push_back(row);
  }
  std::string holder;
  for (const Row& row : rows)
    if (row.entry.address.bytes == local.bytes) holder = row.interfaceIndex;
  std::vector<InterfaceAddress> beside;
  for (const Row& row : rows)
    if (!holder.empty() && row.interfaceIndex == holder) beside.push_back(row.entry);
  return beside;
}

}  // namespace sys
