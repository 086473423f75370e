// SPDX-License-Identifier: Apache-2.0
#include "support/ConnectionTarget.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Fills `storage` with the loopback or wildcard address in network byte order and returns the
// length that bind() and connect() need for that family.
socklen_t address(sys::AddressFamily family, bool loopback, std::uint16_t port,
                  sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (family == sys::AddressFamily::IPv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  v6->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
  return sizeof *v6;
}

int domainOf(sys::AddressFamily family) {
  return family == sys::AddressFamily::IPv4 ? AF_INET : AF_INET6;
}

}  // namespace

// Port 0 lets the system choose; any other is taken as given, and a failure to bind or listen
// throws, which closedTcpPort relies on.
ConnectionTarget::ConnectionTarget(sys::AddressFamily family, std::uint16_t port)
    : family_(family) {
  fd_ = ::socket(domainOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Without this an IPv6 wildcard socket could also claim the IPv4 port, and closedTcpPort could
  // not hold both at once.
  if (family == sys::AddressFamily::IPv6)
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_storage storage;
  socklen_t length = address(family, false, port, storage);
  // A backlog of 0 holds one connection: two fill it (stopAnswering).
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 0) != 0)
    throw std::runtime_error("ConnectionTarget: cannot listen");
  // getsockname() reads this as the buffer's size, so it goes back to the full size after bind()
  // used the shorter length.
  length = sizeof storage;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
  port_ = ntohs(family == sys::AddressFamily::IPv4
                    ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

ConnectionTarget::~ConnectionTarget() {
  for (int filler : fillers_) ::close(filler);
  ::close(fd_);
}

// Takes one connection off the queue and closes it, so each true stands for a different
// connection.
bool ConnectionTarget::connectionArrived(int timeoutMs) {
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) != 1) return false;
  int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return false;
  ::close(connection);
  return true;
}

void ConnectionTarget::stopAnswering() {
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because a connect() that finds the queue full would otherwise hold up the
    // test.
    int filler = ::socket(domainOf(family_), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_storage storage;
    socklen_t length = address(family_, true, port_, storage);
    ::connect(filler, reinterpret_cast<sockaddr*>(&storage), length);
    // The fillers stay open until the destructor, which keeps their places in the queue.
    fillers_.push_back(filler);
  }
  ::usleep(100000);  // the handshakes that fill the queue complete
}

std::uint16_t closedTcpPort() {
  for (;;) {
    ConnectionTarget v4(sys::AddressFamily::IPv4);
    std::uint16_t port = v4.port();
    // The IPv6 constructor throws if the port is taken there; `continue` then closes the IPv4
    // listener and the next round starts afresh.
    try {
      ConnectionTarget v6(sys::AddressFamily::IPv6, port);
    } catch (const std::runtime_error&) {
      continue;
    }
    return port;  // both listeners close here
  }
}
