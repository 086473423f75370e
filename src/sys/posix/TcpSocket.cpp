// SPDX-License-Identifier: Apache-2.0
#include "sys/TcpSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sys/SocketErrorCodes.h"
#include "sys/SystemErrors.h"
#include "sys/Wakeup.h"
#include "sys/posix/LastSocketError.h"
#include "sys/sockets/SocketAddress.h"

namespace sys {

namespace {
using posix::lastError;

// Polls one descriptor; 1 ready, 0 timed out, -1 failed (errno set).
int pollOne(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  for (;;) {
    // A timeout of zero or less becomes -1, which makes poll wait without limit.
    int ready = ::poll(&entry, 1, timeoutMs > 0 ? timeoutMs : -1);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// Waits without a time limit until the socket has an event or the wakeup is signalled. False means
// woken, closed or failed, and the wakeup wins if both are ready. Error and hang-up events also
// give true, so the next send or receive reports them.
bool waitWithWakeup(std::intptr_t handle, short events, Wakeup& wakeup) {
  if (handle < 0) return false;
  pollfd fds[2] = {{static_cast<int>(handle), events, 0},
                   {static_cast<int>(wakeup.waitHandle()), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0)
    if (errno != EINTR) return false;
  return fds[1].revents == 0;
}
}  // namespace

TcpSocket::~TcpSocket() { close(); }

SocketErrorCode TcpSocket::connect(const Endpoint& peer) {
  close();
  int domain = peer.address.family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
  // Non-blocking only while connecting, so that the attempt has a deadline.
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return lastError();
  // From here on the object owns the descriptor, and each failure path below releases it through
  // close().
  handle_ = fd;
  sockaddr_storage storage;
  socklen_t length;
  if (localAddress_) {
    // Port 0 lets the system choose the local port while the source address stays fixed.
    length = native::toSockaddr(Endpoint{*localAddress_, 0}, storage);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
      SocketErrorCode error = lastError();
      close();
      return error;
    }
  }
  length = native::toSockaddr(peer, storage);
  SocketErrorCode error = kNoError;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // With either of these errors the attempt continues in the background, so it is waited for and
    // not started again.
    if (errno != EINPROGRESS && errno != EINTR) {
      error = lastError();
    } else {
      int ready = pollOne(fd, POLLOUT, connectTimeoutMs_);
      if (ready == 0) {
        error = socket_error::kTimedOut;
      } else if (ready < 0) {
        error = lastError();
      } else {
        // Writable only says that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the errno of the failure.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
        error = systemErrorToSocketError(pending);
      }
    }
  }
  // Sending and receiving rely on a blocking descriptor, so the flag is removed once connected. If
  // that fails, the connection is given up.
  if (error == kNoError && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = lastError();
  if (error != kNoError) close();
  return error;
}

// Repeats send until all bytes are accepted by the system: if 4096 of 10000 go out, the next round
// offers the remaining 5904. On an error, part of the data may already have been sent, and the
// caller is not told how much. A size of 0 succeeds without a call on an open socket.
SocketErrorCode TcpSocket::sendAll(const char* data, std::size_t size) {
  if (handle_ < 0) return socket_error::kNotASocket;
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

// Returns whatever one recv delivers, which may be less than the capacity. With a nonzero
// capacity, kNoError and received at 0 mean that the peer has finished sending.
SocketErrorCode TcpSocket::receive(char* buffer, std::size_t capacity, std::size_t& received) {
  received = 0;
  if (handle_ < 0) return socket_error::kNotASocket;
  // Without a positive timeout the poll is skipped and recv itself blocks.
  if (receiveTimeoutMs_ > 0) {
    int ready = pollOne(static_cast<int>(handle_), POLLIN, receiveTimeoutMs_);
    if (ready == 0) return socket_error::kTimedOut;
    if (ready < 0) return lastError();
  }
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

void TcpSocket::abort() {
  if (handle_ < 0) return;
  // Lingering switched on with zero seconds makes close() reset the connection and discard unsent
  // data, where a plain close would end it in order.
  linger hard{1, 0};
  ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

bool TcpSocket::waitReadable(Wakeup& wakeup) { return waitWithWakeup(handle_, POLLIN, wakeup); }

bool TcpSocket::waitWritable(Wakeup& wakeup) { return waitWithWakeup(handle_, POLLOUT, wakeup); }

}  // namespace sys
