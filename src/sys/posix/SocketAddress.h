#pragma once
// Conversions between Endpoint and the sockaddr structures, for the POSIX
// socket files only.

#include <netinet/in.h>
#include <sys/socket.h>

#include "sys/SocketTypes.h"

namespace sys::posix {

socklen_t toSockaddr(const Endpoint& endpoint, sockaddr_storage& storage);
// IPv4-mapped IPv6 senders are reported as the IPv4 addresses they carry.
Endpoint fromSockaddr(const sockaddr_storage& storage);

}  // namespace sys::posix
