// SPDX-License-Identifier: Apache-2.0
// The IP helper API (iphlpapi.dll, part of every Windows) reads the routing
// table; Winsock picks the source address.
#include "sys/DefaultRoute.h"

// The IP helper header needs the socket headers before it.
// clang-format off
#include "sys/win32/Winsock.h"
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstring>
#include <vector>

#include "sys/sockets/SocketAddress.h"

namespace sys {

std::optional<IpAddress> defaultGatewayIpv4() {
  ULONG size = 0;
  if (::GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  if (::GetIpForwardTable(table, &size, FALSE) != NO_ERROR) return std::nullopt;
  std::optional<IpAddress> best;
  DWORD bestMetric = 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& row = table->table[i];
    if (row.dwForwardDest != 0 || row.dwForwardMask != 0 || row.dwForwardNextHop == 0) continue;
    if (best && row.dwForwardMetric1 >= bestMetric) continue;
    IpAddress gateway;
    std::memcpy(gateway.bytes.data(), &row.dwForwardNextHop, sizeof row.dwForwardNextHop);
    best = gateway;
    bestMetric = row.dwForwardMetric1;
  }
  return best;
}

std::optional<IpAddress> defaultGatewayIpv6() {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (::GetIpForwardTable2(AF_INET6, &table) != NO_ERROR) return std::nullopt;
  std::optional<IpAddress> best;
  ULONG bestMetric = 0;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    const IN6_ADDR& nextHop = row.NextHop.Ipv6.sin6_addr;
    if (row.DestinationPrefix.PrefixLength != 0 || IN6_IS_ADDR_UNSPECIFIED(&nextHop)) continue;
    if (best && row.Metric >= bestMetric) continue;
    IpAddress gateway;
    gateway.family = AddressFamily::IPv6;
    std::memcpy(gateway.bytes.data(), &nextHop, 16);
    if (IN6_IS_ADDR_LINKLOCAL(&nextHop)) gateway.scopeId = row.InterfaceIndex;
    best = gateway;
    bestMetric = row.Metric;
  }
  ::FreeMibTable(table);
  return best;
}

// Windows names an interface by what the user or an installer called it
// ("Ethernet 2", "Local Area Connection"), and many VPNs bring an Ethernet
// adapter by type: neither tells a tunnel apart, so no name is given.
std::string defaultRouteInterface() { return {}; }

std::optional<IpAddress> localAddressTowards(const IpAddress& peer) {
  if (win32::ensureWinsock() != kNoError) return std::nullopt;
  SOCKET socket =
      ::socket(peer.family == AddressFamily::IPv4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) return std::nullopt;
  // Connecting a datagram socket only picks the route and the source address.
  sockaddr_storage storage;
  int length = native::toSockaddr(Endpoint{peer, 9}, storage);
  std::optional<IpAddress> local;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
    sockaddr_storage own{};
    int ownLength = sizeof own;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0)
      local = native::fromSockaddr(own).address;
  }
  ::closesocket(socket);
  return local;
}

}  // namespace sys
