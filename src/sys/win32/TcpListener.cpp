// SPDX-License-Identifier: Apache-2.0
#include "sys/TcpListener.h"

#include "sys/SocketErrorCodes.h"
#include "sys/TcpSocket.h"
#include "sys/Wakeup.h"
#include "sys/sockets/SocketAddress.h"
#include "sys/win32/Winsock.h"

namespace sys {

using win32::lastError;
using win32::toSocket;

// Owns one listening TCP socket, with handle_ at -1 while there is none. listen replaces any
// earlier socket, waitForConnection blocks until a connection or the wakeup arrives, and accept
// then hands the new connection to a TcpSocket, which owns it from there on.
TcpListener::~TcpListener() { close(); }

SocketErrorCode TcpListener::listenLoopback(AddressFamily family, std::uint16_t port, int backlog) {
  return listen({IpAddress::loopback(family), port}, backlog);
}

SocketErrorCode TcpListener::listen(const Endpoint& local, int backlog) {
  close();
  const AddressFamily family = local.address.family;
  if (SocketErrorCode error = win32::ensureWinsock(); error != kNoError) return error;
  SOCKET socket =
      ::WSASocketW(family == AddressFamily::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP,
                   nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return lastError();
  // Stored before bind, so that close() can release the socket if bind or listen fails.
  handle_ = win32::fromSocket(socket);
  sockaddr_storage storage;
  int length = native::toSockaddr(local, storage);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(socket, backlog) != 0) {
    // Read before close(), since closesocket may overwrite the last error.
    SocketErrorCode error = lastError();
    close();
    return error;
  }
  return kNoError;
}

std::uint16_t TcpListener::localPort() const { return native::localPortOf(handle_); }

// Waits without limit. A signalled wakeup gives false even when a connection is pending too, as do
// a closed listener and a failed poll.
bool TcpListener::waitForConnection(Wakeup& wakeup) {
  if (handle_ < 0) return false;
  WSAPOLLFD fds[2] = {{toSocket(handle_), POLLRDNORM, 0},
                      {toSocket(wakeup.waitHandle()), POLLRDNORM, 0}};
  if (::WSAPoll(fds, 2, -1) < 0) return false;
  return fds[1].revents == 0;
}

SocketErrorCode TcpListener::accept(TcpSocket& connection) {
  if (handle_ < 0) return socket_error::kNotASocket;
  SOCKET accepted = ::accept(toSocket(handle_), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return lastError();
  // The old connection is dropped only once accept has succeeded; a failure leaves it open.
  connection.close();
  connection.handle_ = win32::fromSocket(accepted);
  return kNoError;
}

void TcpListener::close() {
  if (handle_ >= 0) ::closesocket(toSocket(handle_));
  handle_ = -1;
}

}  // namespace sys
