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
#include <cwchar>
#include <memory>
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
    // An on-link default route (a VPN's through its adapter) names this
    // host's own address as its next hop: that is no gateway.
    if (auto own = localAddressTowards(gateway); own && own->bytes == gateway.bytes) continue;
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

namespace {

// GetAdaptersAddresses' list for one family, in memory it owns.
std::unique_ptr<unsigned char[]> adapterList(ULONG family) {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto buffer = std::make_unique<unsigned char[]>(size);
    ULONG result = ::GetAdaptersAddresses(
        family, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_BUFFER_OVERFLOW) break;
  }
  return nullptr;
}

std::optional<IpAddress> addressOf(const SOCKET_ADDRESS& held) {
  sockaddr_storage storage{};
  if (!held.lpSockaddr || held.iSockaddrLength <= 0 ||
      held.iSockaddrLength > static_cast<int>(sizeof storage))
    return std::nullopt;
  std::memcpy(&storage, held.lpSockaddr, static_cast<std::size_t>(held.iSockaddrLength));
  return native::fromSockaddr(storage).address;
}

bool holds(const IP_ADAPTER_ADDRESSES& adapter, const IpAddress& address) {
  for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress; unicast;
       unicast = unicast->Next) {
    auto candidate = addressOf(unicast->Address);
    if (candidate && candidate->family == address.family && candidate->bytes == address.bytes)
      return true;
  }
  return false;
}

const IP_ADAPTER_ADDRESSES* adapterHolding(const unsigned char* list, const IpAddress& address) {
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list); adapter;
       adapter = adapter->Next)
    if (holds(*adapter, address)) return adapter;
  return nullptr;
}

std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.pop_back();  // the terminating zero
  return converted;
}

// Windows names an adapter by what the user or an installer called it
// ("Ethernet 2"), so the kind decides: PPP and tunnel adapters, and the
// virtual ones of WireGuard (Wintun) and OpenVPN's DCO driver. OpenVPN's
// TAP-Windows adapter calls itself Ethernet and says what it is only in its
// description. (Wine gives a tun device the PPP kind.)
bool isTunnelAdapter(const IP_ADAPTER_ADDRESSES& adapter) {
  if (adapter.IfType == IF_TYPE_PPP || adapter.IfType == IF_TYPE_TUNNEL ||
      adapter.IfType == IF_TYPE_PROP_VIRTUAL)
    return true;
  return adapter.Description && std::wcsncmp(adapter.Description, L"TAP-", 4) == 0;
}

}  // namespace

std::optional<LocalRoute> routeTowards(const IpAddress& peer) {
  auto source = localAddressTowards(peer);
  if (!source) return std::nullopt;
  LocalRoute route{*source, {}, false};
  auto list = adapterList(source->family == AddressFamily::IPv4 ? AF_INET : AF_INET6);
  if (const IP_ADAPTER_ADDRESSES* adapter = list ? adapterHolding(list.get(), *source) : nullptr) {
    route.interfaceName = utf8(adapter->FriendlyName);
    route.tunnel = isTunnelAdapter(*adapter);
  }
  return route;
}

std::vector<InterfaceAddress> ipv6AddressesBeside(const IpAddress& local) {
  std::vector<InterfaceAddress> beside;
  auto list = adapterList(AF_INET6);
  const IP_ADAPTER_ADDRESSES* adapter = list ? adapterHolding(list.get(), local) : nullptr;
  if (!adapter) return beside;
  for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
       unicast = unicast->Next) {
    auto address = addressOf(unicast->Address);
    if (!address || address->family != AddressFamily::IPv6) continue;
    InterfaceAddress entry;
    entry.address = *address;
    // Windows marks a temporary address by its random suffix. (Wine gives
    // every address the origin DHCP, so under Wine none is temporary.)
    entry.temporary = unicast->SuffixOrigin == IpSuffixOriginRandom;
    entry.preferred = unicast->DadState == IpDadStatePreferred;
    beside.push_back(entry);
  }
  return beside;
}

}  // namespace sys
