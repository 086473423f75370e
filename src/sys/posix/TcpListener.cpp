// SPDX-License-Identifier: Apache-2.0
#include "sys/TcpListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sys/SocketErrorCodes.h"
#include "sys/SystemErrors.h"
#include "sys/TcpSocket.h"
#include "sys/Wakeup.h"
#include "sys/sockets/SocketAddress.h"

namespace sys {

// Owns one listening TCP descriptor, with -1 in handle_ meaning closed. Callers listen first, then
// alternate between waiting and accepting; each accepted descriptor is handed over to a TcpSocket,
// which closes it from then on. Listening again drops the previous socket first.
TcpListener::~TcpListener() { close(); }

SocketErrorCode TcpListener::listenLoopback(AddressFamily family, std::uint16_t port, int backlog) {
  return listen({IpAddress::loopback(family), port}, backlog);
}

SocketErrorCode TcpListener::listen(const Endpoint& local, int backlog) {
  close();
  const AddressFamily family = local.address.family;
  int fd =
      ::socket(family == AddressFamily::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return systemErrorToSocketError(errno);
  // Stored before bind so that close() can release it if a later step fails.
  handle_ = fd;
  sockaddr_storage storage;
  socklen_t length = native::toSockaddr(local, storage);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, backlog) != 0) {
    // The error is saved before close(), which may change errno.
    SocketErrorCode error = systemErrorToSocketError(errno);
    close();
    return error;
  }
  return kNoError;
}

std::uint16_t TcpListener::localPort() const { return native::localPortOf(handle_); }

bool TcpListener::waitForConnection(Wakeup& wakeup) {
  if (handle_ < 0) return false;
  pollfd fds[2] = {{static_cast<int>(handle_), POLLIN, 0},
                   {static_cast<int>(wakeup.waitHandle()), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0)
    if (errno != EINTR) return false;
  // A wakeup wins over a pending connection. False therefore means woken, failed or not listening.
  return fds[1].revents == 0;
}

SocketErrorCode TcpListener::accept(TcpSocket& connection) {
  if (handle_ < 0) return socket_error::kNotASocket;
  int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return systemErrorToSocketError(errno);
  // The caller's old connection is closed only once accept has succeeded, so a failed accept
  // leaves it untouched.
  connection.close();
  connection.handle_ = fd;
  return kNoError;
}

void TcpListener::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace sys
