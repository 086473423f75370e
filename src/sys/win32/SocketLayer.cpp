// SPDX-License-Identifier: Apache-2.0
#include "sys/SocketLayer.h"

#include <mutex>

#include "sys/win32/Winsock.h"

namespace sys {

namespace win32 {
SocketErrorCode ensureWinsock() {
  static std::once_flag started;
  static SocketErrorCode result = kNoError;
  std::call_once(started, [] {
    WSADATA data{};
    // WSAStartup returns its error itself; WSAGetLastError is not yet usable.
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  return result;
}
}  // namespace win32

// Winsock then stays up until the process ends; Windows cleans up after it.
SocketErrorCode startSocketLayer() { return win32::ensureWinsock(); }

}  // namespace sys
