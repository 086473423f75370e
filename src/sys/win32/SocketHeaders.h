// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Winsock headers and types under the socket code both backends share
// (sys/sockets/): BSD sockets and Winsock name their structures alike and
// differ in the length and handle types.

#include "sys/win32/Winsock.h"

namespace sys::native {

using SockaddrLength = int;
using SocketHandle = SOCKET;

}  // namespace sys::native
