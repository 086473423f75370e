// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sends datagrams from loopback for listener tests.

#include <optional>
#include <string>

#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

class UdpSender {
 public:
  explicit UdpSender(sys::AddressFamily family = sys::AddressFamily::IPv4) : family_(family) {
    socket_.open(family);
    socket_.bindAny(0);
  }
  void send(const std::string& payload, std::uint16_t port) {
    socket_.sendTo(payload.data(), payload.size(), {sys::IpAddress::loopback(family_), port});
  }
  std::uint16_t port() const { return socket_.localPort(); }

 private:
  sys::AddressFamily family_;
  sys::UdpSocket socket_;
};

// A UDP port that is free for IPv4 and IPv6 at the time of the call.
inline std::uint16_t freeUdpPort() {
  for (;;) {
    sys::UdpSocket probe4, probe6;
    probe4.open(sys::AddressFamily::IPv4);
    if (probe4.bindAny(0) != sys::kNoError) continue;
    std::uint16_t port = probe4.localPort();
    probe6.open(sys::AddressFamily::IPv6);
    probe6.setIpv6Only(true);
    if (probe6.bindAny(port) == sys::kNoError) return port;
  }
}

// A socket on a given port for one family (IPv6 only for IPv6), to see which
// family a datagram arrived on.
struct UdpReceiver {
  sys::UdpSocket socket;
  UdpReceiver(sys::AddressFamily family, std::uint16_t port) {
    socket.open(family);
    if (family == sys::AddressFamily::IPv6) socket.setIpv6Only(true);
    socket.bindAny(port);
  }
  // The sender of the last datagram received.
  sys::Endpoint from;
  std::optional<std::string> receive(int timeoutMs) {
    sys::Wakeup never;
    if (socket.waitReadable(timeoutMs, never) != sys::WaitResult::Readable) return std::nullopt;
    char buffer[9000];
    std::size_t got = 0;
    if (socket.receiveFrom(buffer, sizeof buffer, got, from) != sys::kNoError) return std::nullopt;
    return std::string(buffer, got);
  }
};
