#pragma once
// The Windows headers for the socket files, with the few helpers they share.
// Only files in sys/win32 include this.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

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

}  // namespace sys::win32
