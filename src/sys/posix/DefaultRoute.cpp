// SPDX-License-Identifier: Apache-2.0
// Linux keeps its IPv4 routing table in /proc/net/route; the addresses there
// are 32-bit words printed in hex, in network byte order as stored in memory.
#include "sys/DefaultRoute.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "sys/posix/SocketAddress.h"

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
  socklen_t length = posix::toSockaddr(Endpoint{peer, 9}, storage);
  std::optional<IpAddress> local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0)
      local = posix::fromSockaddr(own).address;
  }
  ::close(fd);
  return local;
}

}  // namespace sys
