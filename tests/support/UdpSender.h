#pragma once
// Sends datagrams from loopback for listener tests.

#include <string>

#include "sys/UdpSocket.h"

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
