// SPDX-License-Identifier: Apache-2.0
#include "sys/TcpSocket.h"

#include "sys/SocketErrorCodes.h"
#include "sys/Wakeup.h"
#include "sys/sockets/SocketAddress.h"
#include "sys/win32/Winsock.h"

namespace sys {

namespace {
using win32::lastError;
using win32::toSocket;

// Runs a TCP connection over one Winsock handle, which is -1 while closed. connect opens a new
// socket, makes it non-blocking for the attempt and blocking again for sendAll and receive.
// toTimeval prepares the millisecond timeouts for select: 1500 becomes 1 second and 500000
// microseconds. waitReadable and waitWritable instead wait on the socket and a Wakeup together.
timeval toTimeval(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// Waits without limit, and the wakeup wins if both are ready. An error or hang-up on the socket
// also ends the wait with true, leaving the next send or receive to report it.
bool waitWithWakeup(std::intptr_t handle, short events, Wakeup& wakeup) {
  if (handle < 0) return false;
  WSAPOLLFD fds[2] = {{toSocket(handle), events, 0},
                      {toSocket(wakeup.waitHandle()), POLLRDNORM, 0}};
  if (::WSAPoll(fds, 2, -1) < 0) return false;
  return fds[1].revents == 0;
}
}  // namespace

TcpSocket::~TcpSocket() { close(); }

SocketErrorCode TcpSocket::connect(const Endpoint& peer) {
  close();
  if (SocketErrorCode error = win32::ensureWinsock(); error != kNoError) return error;
  int family = peer.address.family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
  SOCKET socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return lastError();
  handle_ = win32::fromSocket(socket);
  sockaddr_storage storage;
  int length;
  if (localAddress_) {
    // Port 0 lets the system choose a free local port; only the source address is fixed.
    length = native::toSockaddr(Endpoint{*localAddress_, 0}, storage);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) == SOCKET_ERROR) {
      SocketErrorCode error = lastError();
      close();
      return error;
    }
  }
  length = native::toSockaddr(peer, storage);
  // Non-blocking only while connecting, so that the attempt has a deadline.
  SocketErrorCode error = win32::setNonBlocking(socket, true);
  if (error == kNoError &&
      ::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) == SOCKET_ERROR) {
    error = lastError();
    if (error == socket_error::kWouldBlock) {
      // select, not WSAPoll: older WSAPoll never reports a failed connection.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket, &writable);
      // Winsock reports a refused connection in this set, not in the writable one; without it a
      // refusal would look like a timeout.
      FD_SET(socket, &failed);
      // With connectTimeoutMs_ at 0 or below, select gets no limit and waits until the system
      // itself gives up.
      timeval limit = toTimeval(connectTimeoutMs_);
      int ready =
          ::select(0, nullptr, &writable, &failed, connectTimeoutMs_ > 0 ? &limit : nullptr);
      if (ready == 0) {
        error = socket_error::kTimedOut;
      } else if (ready == SOCKET_ERROR) {
        error = lastError();
      } else {
        // Readiness does not tell success from failure; SO_ERROR holds the outcome, 0 for a
        // connection made.
        int pending = 0;
        int size = sizeof pending;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) !=
            0)
          pending = lastError();
        error = pending;
      }
    }
  }
  // A socket that cannot be made blocking again counts as a failed connect and is closed below.
  if (error == kNoError) error = win32::setNonBlocking(socket, false);
  if (error != kNoError) close();
  return error;
}

SocketErrorCode TcpSocket::sendAll(const char* data, std::size_t size) {
  if (handle_ < 0) return socket_error::kNotASocket;
  // send may take only part of the data, so the loop moves on by what it took. After an error some
  // bytes may already be on their way, and the caller is not told how many.
  while (size > 0) {
    // send takes its length as an int, so a piece is at most 1 GiB; 3 GiB need at least three
    // calls.
    int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    int sent = ::send(toSocket(handle_), data, chunk, 0);
    if (sent == SOCKET_ERROR) return lastError();
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return kNoError;
}

SocketErrorCode TcpSocket::receive(char* buffer, std::size_t capacity, std::size_t& received) {
  received = 0;
  if (handle_ < 0) return socket_error::kNotASocket;
  // The timeout covers only the wait for the first data; at 0 or below, recv itself blocks until
  // something arrives.
  if (receiveTimeoutMs_ > 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(toSocket(handle_), &readable);
    timeval limit = toTimeval(receiveTimeoutMs_);
    int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) return socket_error::kTimedOut;
    if (ready == SOCKET_ERROR) return lastError();
  }
  int chunk = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
  int got = ::recv(toSocket(handle_), buffer, chunk, 0);
  if (got == SOCKET_ERROR) return lastError();
  // Zero bytes with kNoError, for a nonzero capacity, mean that the peer has ended its sending
  // side.
  received = static_cast<std::size_t>(got);
  return kNoError;
}

bool TcpSocket::isOpen() const { return handle_ >= 0; }

void TcpSocket::close() {
  if (handle_ >= 0) ::closesocket(toSocket(handle_));
  handle_ = -1;
}

void TcpSocket::abort() {
  if (handle_ < 0) return;
  // Linger switched on with zero seconds makes closesocket discard unsent data and reset the
  // connection instead of ending it in order.
  linger hard{1, 0};
  ::setsockopt(toSocket(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
  close();
}

bool TcpSocket::waitReadable(Wakeup& wakeup) { return waitWithWakeup(handle_, POLLRDNORM, wakeup); }

bool TcpSocket::waitWritable(Wakeup& wakeup) { return waitWithWakeup(handle_, POLLWRNORM, wakeup); }

}  // namespace sys
