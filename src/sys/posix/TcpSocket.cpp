#include "sys/TcpSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sys/SystemErrors.h"
#include "sys/posix/SocketAddress.h"

namespace sys {

namespace {
SocketErrorCode lastError() { return systemErrorToSocketError(errno); }
}  // namespace

TcpSocket::~TcpSocket() { close(); }

SocketErrorCode TcpSocket::connect(const Endpoint& peer) {
  close();
  int domain = peer.address.family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return lastError();
  handle_ = fd;
  sockaddr_storage storage;
  socklen_t length = posix::toSockaddr(peer, storage);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    SocketErrorCode error = lastError();
    close();
    return error;
  }
  return kNoError;
}

SocketErrorCode TcpSocket::sendAll(const char* data, std::size_t size) {
  if (handle_ < 0) return 10038;
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that went away is an error to report, not a SIGPIPE.
    ssize_t sent = ::send(static_cast<int>(handle_), data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return kNoError;
}

SocketErrorCode TcpSocket::receive(char* buffer, std::size_t capacity, std::size_t& received) {
  received = 0;
  if (handle_ < 0) return 10038;
  for (;;) {
    ssize_t got = ::recv(static_cast<int>(handle_), buffer, capacity, 0);
    if (got >= 0) {
      received = static_cast<std::size_t>(got);
      return kNoError;
    }
    if (errno != EINTR) return lastError();
  }
}

bool TcpSocket::isOpen() const { return handle_ >= 0; }

void TcpSocket::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace sys
