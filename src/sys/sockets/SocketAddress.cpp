// SPDX-License-Identifier: Apache-2.0
#include "sys/sockets/SocketAddress.h"

#include <cstring>

namespace sys::native {

// Translates between Endpoint and the socket API's address structures in both directions, swapping
// the port between host and network byte order while the address bytes are copied as they stand.
// toSockaddr returns the length of the structure it filled, which bind and connect need beside the
// pointer. localPortOf asks the system for a socket's own address and takes the port from it
// through fromSockaddr.
SockaddrLength toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage) {
  // Clearing first leaves the padding and sin6_flowinfo zero, so callers may pass uninitialized
  // storage.
  std::memset(&storage, 0, sizeof storage);
  if (endpoint.address.family == AddressFamily::IPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(endpoint.port);
    std::memcpy(&in->sin_addr, endpoint.address.bytes.data(), 4);
    return static_cast<SockaddrLength>(sizeof(sockaddr_in));
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(endpoint.port);
  std::memcpy(&in6->sin6_addr, endpoint.address.bytes.data(), 16);
  in6->sin6_scope_id = endpoint.address.scopeId;
  return static_cast<SockaddrLength>(sizeof(sockaddr_in6));
}

// The IPv4 branch sets no family and relies on the one a new Endpoint has; an unknown family
// returns that new Endpoint unchanged.
Endpoint fromSockaddr(const sockaddr_storage& storage) {
  Endpoint endpoint;
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    endpoint.port = ntohs(in->sin_port);
    std::memcpy(endpoint.address.bytes.data(), &in->sin_addr, 4);
  } else if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    endpoint.address.family = AddressFamily::IPv6;
    endpoint.port = ntohs(in6->sin6_port);
    std::memcpy(endpoint.address.bytes.data(), &in6->sin6_addr, 16);
    endpoint.address.scopeId = in6->sin6_scope_id;
  }
  return endpoint;
}

std::uint16_t localPortOf(std::intptr_t handle) {
  sockaddr_storage storage{};
  SockaddrLength length = sizeof storage;
  if (handle < 0 || ::getsockname(static_cast<SocketHandle>(handle),
                                  reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return 0;
  return fromSockaddr(storage).port;
}

}  // namespace sys::native
