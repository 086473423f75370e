// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Windows headers for the socket files, with the few helpers they share.
// Only files in sys/win32 include this.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "sys/SocketTypes.h"

namespace sys::win32 {

// Starts Winsock 2.2 once per process; later calls return the first result.
SocketErrorCode ensureWinsock();

inline SocketErrorCode lastError() { return WSAGetLastError(); }

inline SOCKET toSocket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
inline std::intptr_t fromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
}

// Switches a socket between blocking and non-blocking calls.
inline SocketErrorCode setNonBlocking(SOCKET socket, bool on) {
  u_long value = on ? 1 : 0;
  // FIONBIO's value does not fit the signed command parameter as written.
  return ::ioctlsocket(socket, static_cast<long>(FIONBIO), &value) == 0 ? kNoError : lastError();
}

}  // namespace sys::win32
