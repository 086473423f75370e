// SPDX-License-Identifier: Apache-2.0
#pragma once
// The POSIX headers and types under the socket code both backends share
// (sys/sockets/): BSD sockets and Winsock name their structures alike and
// differ in the length and handle types.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace sys::native {

using SockaddrLength = socklen_t;
using SocketHandle = int;

}  // namespace sys::native
