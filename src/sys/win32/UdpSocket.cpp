// SPDX-License-Identifier: Apache-2.0
#include "sys/UdpSocket.h"

#include "sys/SocketErrorCodes.h"
#include "sys/Wakeup.h"
#include "sys/sockets/SocketAddress.h"
#include "sys/win32/Winsock.h"

namespace sys {

namespace {
using win32::lastError;
using win32::toSocket;

// Wraps one Winsock datagram socket kept as an integer handle, where a negative value means
// closed. A successful open comes first; until then the option, bind, send and receive calls
// return kNotASocket and a wait returns Failed. Socket failures come back as Winsock error codes,
// not exceptions. A reader can block in the wait, which a Wakeup can also end, and then fetch the
// datagram with the receive call.
SocketErrorCode setFlag(std::intptr_t handle, int level, int option, bool on) {
  if (handle < 0) return socket_error::kNotASocket;
  BOOL value = on ? TRUE : FALSE;
  if (::setsockopt(toSocket(handle), level, option, reinterpret_cast<const char*>(&value),
                   sizeof value) != 0)
    return lastError();
  return kNoError;
}
}  // namespace

UdpSocket::~UdpSocket() { close(); }

// Closes any earlier socket first, so reopening leaks no handle. After a failure the object stays
// closed, with handle_ at -1.
SocketErrorCode UdpSocket::open(AddressFamily family) {
  close();
  if (SocketErrorCode error = win32::ensureWinsock(); error != kNoError) return error;
  family_ = family;
  SOCKET socket =
      ::WSASocketW(family == AddressFamily::IPv4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP,
                   nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return lastError();
  handle_ = win32::fromSocket(socket);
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

// Uses the family stored by the last open, so the address matches the socket's type; the rest of
// the address keeps Endpoint's defaults.
SocketErrorCode UdpSocket::bindAny(std::uint16_t port) {
  Endpoint any;
  any.address.family = family_;
  any.port = port;
  return bind(any);
}

SocketErrorCode UdpSocket::bind(const Endpoint& local) {
  if (handle_ < 0) return socket_error::kNotASocket;
  sockaddr_storage storage;
  int length = native::toSockaddr(local, storage);
  if (::bind(toSocket(handle_), reinterpret_cast<sockaddr*>(&storage), length) != 0)
    return lastError();
  return kNoError;
}

WaitResult UdpSocket::waitReadable(int timeoutMs, Wakeup& wakeup) {
  if (handle_ < 0 || wakeup.waitHandle() < 0) return WaitResult::Failed;
  WSAPOLLFD fds[2] = {{toSocket(handle_), POLLRDNORM, 0},
                      {toSocket(wakeup.waitHandle()), POLLRDNORM, 0}};
  int ready = ::WSAPoll(fds, 2, timeoutMs);
  if (ready == SOCKET_ERROR) return WaitResult::Failed;
  if (ready == 0) return WaitResult::TimedOut;
  // The wakeup is tested first, so it wins when both sockets are ready. It is not drained here:
  // until its reset runs, further waits return Woken at once.
  if (fds[1].revents != 0) return WaitResult::Woken;
  if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
  // Error flags other than POLLNVAL also end up here, which leaves the receive call to report the
  // actual error.
  return WaitResult::Readable;
}

SocketErrorCode UdpSocket::receiveFrom(void* buffer, std::size_t capacity, std::size_t& received,
                                       Endpoint& sender, bool dontWait) {
  received = 0;
  if (handle_ < 0) return socket_error::kNotASocket;
  // A poll with timeout 0 answers whether a read would block, without changing the socket's own
  // blocking mode.
  if (dontWait) {
    WSAPOLLFD entry{toSocket(handle_), POLLRDNORM, 0};
    int ready = ::WSAPoll(&entry, 1, 0);
    if (ready == SOCKET_ERROR) return lastError();
    if (ready == 0) return socket_error::kWouldBlock;
  }
  sockaddr_storage from{};
  int fromLength = sizeof from;
  // recvfrom takes an int length, so a capacity of 3000000000 is passed as 2147483647 instead of
  // turning negative.
  int size = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  // Winsock discards the rest of a datagram that does not fit and says
  // WSAEMSGSIZE (10040) itself.
  int got = ::recvfrom(toSocket(handle_), static_cast<char*>(buffer), size, 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got == SOCKET_ERROR) return lastError();
  received = static_cast<std::size_t>(got);
  sender = native::fromSockaddr(from);
  return kNoError;
}

SocketErrorCode UdpSocket::sendTo(const void* data, std::size_t size, const Endpoint& peer) {
  if (handle_ < 0) return socket_error::kNotASocket;
  sockaddr_storage storage;
  int length = native::toSockaddr(peer, storage);
  int sent = ::sendto(toSocket(handle_), static_cast<const char*>(data), static_cast<int>(size), 0,
                      reinterpret_cast<sockaddr*>(&storage), length);
  return sent == SOCKET_ERROR ? lastError() : kNoError;
}

std::uint16_t UdpSocket::localPort() const { return native::localPortOf(handle_); }

bool UdpSocket::isOpen() const { return handle_ >= 0; }

// Resetting the handle makes a second close harmless, such as the destructor's after an explicit
// one.
void UdpSocket::close() {
  if (handle_ >= 0) ::closesocket(toSocket(handle_));
  handle_ = -1;
}

bool ipv6Available() {
  if (win32::ensureWinsock() != kNoError) return false;
  SOCKET socket = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) return false;
  ::closesocket(socket);
  return true;
}

}  // namespace sys
