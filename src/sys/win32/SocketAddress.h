#pragma once
// Conversions between Endpoint and the sockaddr structures, for the Windows
// socket files only.

#include "sys/SocketTypes.h"
#include "sys/win32/Winsock.h"

namespace sys::win32 {

int toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage);
Endpoint fromSockaddr(const sockaddr_storage& storage);

}  // namespace sys::win32
