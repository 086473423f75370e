// SPDX-License-Identifier: Apache-2.0
#include "sys/UdpSocket.h"

#include <netinet/in.h>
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

// Shared by the option setters. They need an open socket, so open() comes first; otherwise the
// result is kNotASocket.
SocketErrorCode setFlag(std::intptr_t handle, int level, int option, bool on) {
  if (handle < 0) return socket_error::kNotASocket;
  int value = on ? 1 : 0;
  if (::setsockopt(static_cast<int>(handle), level, option, &value, sizeof value) != 0)
    return lastError();
  return kNoError;
}
}  // namespace

UdpSocket::~UdpSocket() { close(); }

SocketErrorCode UdpSocket::open(AddressFamily family) {
  close();
  // Kept so that bindAny() can build an address matching the socket's family.
  family_ = family;
  int fd = ::socket(family == AddressFamily::IPv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC,
                    IPPROTO_UDP);
  if (fd < 0) return lastError();
  handle_ = fd;
  return kNoError;
}

SocketErrorCode UdpSocket::setReuseAddress(bool on) {
  return setFlag(handle_, SOL_SOCKET, SO_REUSEADDR, on);
}

SocketErrorCode UdpSocket::setBroadcast(bool on) {
  return setFlag(handle_, SOL_SOCKET, SO_BROADCAST, on);
}

SocketErrorCode UdpSocket::setIpv6Only(bool on) {
  return setFlag(handle_, IPPROTO_IPV6, IPV6_V6ONLY, on);
}

// Binds a default-constructed address, changed only in family and port. The family is the one
// given to the last open().
SocketErrorCode UdpSocket::bindAny(std::uint16_t port) {
  Endpoint any;
  any.address.family = family_;
  any.port = port;
  return bind(any);
}

SocketErrorCode UdpSocket::bind(const Endpoint& local) {
  if (handle_ < 0) return socket_error::kNotASocket;
  sockaddr_storage storage;
  socklen_t length = native::toSockaddr(local, storage);
  if (::bind(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&storage), length) != 0)
    return lastError();
  return kNoError;
}

// Waits for a datagram, a wakeup or the timeout, whichever is first. As poll defines it, 0
// milliseconds returns at once and a negative value waits without limit.
WaitResult UdpSocket::waitReadable(int timeoutMs, Wakeup& wakeup) {
  if (handle_ < 0) return WaitResult::Failed;
  pollfd fds[2] = {{static_cast<int>(handle_), POLLIN, 0},
                   {static_cast<int>(wakeup.waitHandle()), POLLIN, 0}};
  int ready = ::poll(fds, 2, timeoutMs);
  // A signal ends the wait early and is reported as TimedOut, so a caller must not assume that the
  // full time has passed.
  if (ready < 0) return errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed;
  if (ready == 0) return WaitResult::TimedOut;
  // Tested before the socket, so a wakeup is seen even while datagrams keep arriving. The signal
  // stays pending until the Wakeup is reset.
  if (fds[1].revents != 0) return WaitResult::Woken;
  // Only an invalid descriptor fails here. Other error events count as Readable, and the following
  // receiveFrom() collects the error.
  if (fds[0].revents & (POLLNVAL)) return WaitResult::Failed;
  return WaitResult::Readable;
}

SocketErrorCode UdpSocket::receiveFrom(void* buffer, std::size_t capacity, std::size_t& received,
                                       Endpoint& sender, bool dontWait) {
  received = 0;
  if (handle_ < 0) return socket_error::kNotASocket;
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the call return the datagram's full length, so a datagram
  // that did not fit is told apart from one that filled the buffer exactly.
  ssize_t got;
  do {
    // recvfrom overwrites the length with the size of the sender's address, so it is set again
    // before each attempt.
    fromLength = sizeof from;
    got = ::recvfrom(static_cast<int>(handle_), buffer, capacity,
                     MSG_TRUNC | (dontWait ? MSG_DONTWAIT : 0), reinterpret_cast<sockaddr*>(&from),
                     &fromLength);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return lastError();
  // A 1500-byte datagram in a 512-byte buffer returns 1500 and ends here. It is already taken from
  // the queue, received stays 0 and sender is not set.
  if (static_cast<std::size_t>(got) > capacity) return socket_error::kMessageTooLong;
  received = static_cast<std::size_t>(got);
  sender = native::fromSockaddr(from);
  return kNoError;
}

// One call sends one whole datagram, so there is no loop for a remainder as in a TCP send; only an
// interrupted call is repeated.
SocketErrorCode UdpSocket::sendTo(const void* data, std::size_t size, const Endpoint& peer) {
  if (handle_ < 0) return socket_error::kNotASocket;
  sockaddr_storage storage;
  socklen_t length = native::toSockaddr(peer, storage);
  ssize_t sent;
  do {
    sent = ::sendto(static_cast<int>(handle_), data, size, MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&storage), length);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? lastError() : kNoError;
}

std::uint16_t UdpSocket::localPort() const { return native::localPortOf(handle_); }

bool UdpSocket::isOpen() const { return handle_ >= 0; }

void UdpSocket::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Marking the handle closed makes a second close() harmless, as the system may have reused the
  // number by then.
  handle_ = -1;
}

// Probes by creating an IPv6 socket and closing it again. True says that the system provides such
// sockets, not that an IPv6 network can be reached.
bool ipv6Available() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace sys
