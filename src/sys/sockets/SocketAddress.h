// SPDX-License-Identifier: Apache-2.0
#pragma once
// Conversions between Endpoint and the sockaddr structures, for the socket
// files of either backend.

#include <cstdint>

#include "SocketHeaders.h"
#include "sys/SocketTypes.h"

namespace sys::native {

SockaddrLength toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage);
// An IPv4-mapped IPv6 sender stays an IPv6 address (::FFFF:a.b.c.d), as the
// IPv6-only listener socket never sees one anyway.
Endpoint fromSockaddr(const sockaddr_storage& storage);
// The local port a socket is bound to, or 0.
std::uint16_t localPortOf(std::intptr_t handle);

}  // namespace sys::native
