// SPDX-License-Identifier: Apache-2.0
// Linux keeps its IPv4 routing table in /proc/net/route (IPv6's in
// /proc/net/ipv6_route); the addresses there
// are 32-bit words printed in hex, in network byte order as stored in memory.
#include "sys/DefaultRoute.h"

#include <net/if.h>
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

// The default route with the lowest metric; `viaGateway`: among those that
// name a gateway (a tunnel's route often names only its device).
std::optional<DefaultRouteEntry> bestDefaultRoute(bool viaGateway) {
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
        !(flagBits & kRouteUp) || (viaGateway && !(flagBits & kRouteViaGateway)))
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
  auto route = bestDefaultRoute(true);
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

std::string defaultRouteInterface() {
  auto route = bestDefaultRoute(false);
  return route ? route->interfaceName : std::string();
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

}  // namespace sys
