// SPDX-License-Identifier: Apache-2.0
#pragma once
// A blocking UDP socket for receiving. Every call returns kNoError or a socket
// error code in the Windows numbering.

#include <cstddef>
#include <cstdint>

#include "sys/SocketTypes.h"

namespace sys {

class Wakeup;

enum class WaitResult { Readable, TimedOut, Woken, Failed };

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  SocketErrorCode open(AddressFamily family);
  SocketErrorCode setReuseAddress(bool on);
  SocketErrorCode setBroadcast(bool on);
  // IPv6 sockets only: whether the socket takes IPv6 datagrams only.
  SocketErrorCode setIpv6Only(bool on);
  SocketErrorCode bindAny(std::uint16_t port);
  // Binds to one local address of the socket's family.
  SocketErrorCode bind(const Endpoint& local);
  // Waits until a datagram can be read, `wakeup` is signalled or the time runs out.
  WaitResult waitReadable(int timeoutMs, Wakeup& wakeup);
  // Receives one datagram. One longer than `capacity` is consumed and reported
  // as 10040 (message too long). With `dontWait`, an empty queue gives 10035
  // (would block) at once.
  SocketErrorCode receiveFrom(void* buffer, std::size_t capacity, std::size_t& received,
                              Endpoint& sender, bool dontWait = false);
  // Sends one datagram (used by the tests and benchmarks).
  SocketErrorCode sendTo(const void* data, std::size_t size, const Endpoint& peer);
  // The local port after bindAny(0).
  std::uint16_t localPort() const;
  bool isOpen() const;
  void close();

 private:
  std::intptr_t handle_ = -1;
  AddressFamily family_ = AddressFamily::IPv4;
};

// Whether the socket layer can create IPv6 datagram sockets.
bool ipv6Available();

}  // namespace sys
