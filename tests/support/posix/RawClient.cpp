#include "support/RawClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "sys/posix/SocketAddress.h"

RawClient::RawClient(sys::AddressFamily family, std::uint16_t port) {
  fd_ = ::socket(family == sys::AddressFamily::IPv4 ? AF_INET : AF_INET6,
                 SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage;
  socklen_t length = sys::posix::toSockaddr({sys::IpAddress::loopback(family), port}, storage);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0)
    throw std::runtime_error("cannot connect to the service");
}

RawClient::~RawClient() { ::close(fd_); }

void RawClient::send(const std::string& bytes) {
  (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RawClient::readReplies(int count, int timeoutMs) {
  std::string all;
  char buffer[4096];
  auto replies = [&] {
    int n = 0;
    for (std::size_t at = all.find("HTTP/1.1 "); at != std::string::npos;
         at = all.find("HTTP/1.1 ", at + 1))
      ++n;
    return n;
  };
  while (count <= 0 || replies() < count) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0) break;
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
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
  client.send("GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
              " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + extraHeaders + "\r\n");
  return client.readAll();
}
