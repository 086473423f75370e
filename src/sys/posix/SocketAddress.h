#pragma once
// Conversions between Endpoint and the sockaddr structures, for the POSIX
// socket files only.

#include <netinet/in.h>
#include <sys/socket.h>

#include "sys/SocketTypes.h"

namespace sys::posix {

socklen_t toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage);
// An IPv4-mapped IPv6 sender stays an IPv6 address (::FFFF:a.b.c.d), as the
// IPv6-only listener socket never sees one anyway.
Endpoint fromSockaddr(const sockaddr_storage& storage);

}  // namespace sys::posix
