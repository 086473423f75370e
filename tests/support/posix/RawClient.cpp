// SPDX-License-Identifier: Apache-2.0
#include "support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "sys/sockets/SocketAddress.h"

// Opens TCP connections to the service under test, writes raw HTTP bytes and collects whatever
// comes back. A constructor either leaves a connected socket in fd_ or throws, and the sending,
// polling and reading methods share that descriptor until the destructor closes it. Reading also
// records in closed_ that the connection has ended. requestDatagram walks the whole path once:
// connect, send one request, read until the close.
RawClient::RawClient(sys::AddressFamily family, std::uint16_t port) {
  fd_ = ::socket(family == sys::AddressFamily::IPv4 ? AF_INET : AF_INET6,
                 SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage;
  socklen_t length = sys::native::toSockaddr({sys::IpAddress::loopback(family), port}, storage);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0)
    throw std::runtime_error("cannot connect to the service");
}

RawClient::RawClient(const std::string& sourceAddress, std::uint16_t port)
    : RawClient(sourceAddress, "127.0.0.1", port) {}

namespace {
// Tries the text as IPv4, then as IPv6, and returns the length that bind and connect need for the
// family found.
socklen_t socketAddress(const std::string& text, std::uint16_t port, sockaddr_storage& storage) {
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  throw std::runtime_error("not an IP address: " + text);
}
}  // namespace

RawClient::RawClient(const std::string& sourceAddress, const std::string& destination,
                     std::uint16_t port, int receiveBuffer) {
  sockaddr_storage source, service;
  // Port 0 lets the system pick the source port.
  socklen_t sourceLength = socketAddress(sourceAddress, 0, source);
  socklen_t serviceLength = socketAddress(destination, port, service);
  fd_ = ::socket(source.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // An address of a local route, not of an interface, needs it for IPv6.
  if (fd_ >= 0) ::setsockopt(fd_, SOL_IP, IP_FREEBIND, &on, sizeof on);
  // Set before connect, because the TCP handshake fixes the window scale from the buffer size.
  if (fd_ >= 0 && receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sourceLength) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&service), serviceLength) != 0) {
    // No destructor runs for a constructor that throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to " + destination + " from " + sourceAddress);
  }
}

bool RawClient::hungUp() const {
  // POLLRDHUP has to be asked for, while POLLHUP and POLLERR are reported regardless. The zero
  // timeout makes this a look at the present state, not a wait.
  pollfd wait{fd_, POLLRDHUP, 0};
  return ::poll(&wait, 1, 0) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

RawClient::~RawClient() { ::close(fd_); }

void RawClient::shrinkReceiveBuffer() {
  int bytes = 2048;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void RawClient::send(const std::string& bytes) {
  (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Stops at the first send that is refused, so a result below bytes.size() is the offset of the
// first byte not taken.
std::size_t RawClient::sendWithoutWaiting(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

int countReplies(const std::string& bytes) {
  int n = 0;
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
       at = bytes.find("HTTP/1.1 ", at + 1))
    ++n;
  return n;
}

// A count of 0 or less reads until the close or a timeout. Otherwise the loop ends once that many
// status lines are in, even if the last body is still arriving. The timeout applies to each wait,
// not to the whole call.
std::string RawClient::readReplies(int count, int timeoutMs) {
  std::string all;
  char buffer[4096];
  while (count <= 0 || countReplies(all) < count) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0) break;
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is the peer's orderly close and a negative value an error; a timeout above leaves
    // closed_ as it was.
    if (got <= 0) {
      closed_ = true;
      break;
    }
    all.append(buffer, static_cast<std::size_t>(got));
  }
  return all;
}

std::string RawClient::readAll(int timeoutMs) { return readReplies(0, timeoutMs); }

std::string requestDatagram(sys::AddressFamily family, std::uint16_t servicePort,
                            std::uint16_t udpPort, const std::string& extraHeaders) {
  RawClient client(family, servicePort);
  // Connection: close makes the end of the reply visible to readAll. Each extra header must bring
  // its own CR LF, since only the blank line is added after them.
  client.send("GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
              " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + extraHeaders + "\r\n");
  return client.readAll();
}
