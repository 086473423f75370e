// SPDX-License-Identifier: Apache-2.0
#pragma once
// Conversions between Endpoint and the sockaddr structures, for the Windows
// socket files only.

#include <cstdint>

#include "sys/SocketTypes.h"
#include "sys/win32/Winsock.h"

namespace sys::win32 {

int toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage);
Endpoint fromSockaddr(const sockaddr_storage& storage);
// The local port a socket is bound to, or 0.
std::uint16_t localPortOf(std::intptr_t handle);

}  // namespace sys::win32
