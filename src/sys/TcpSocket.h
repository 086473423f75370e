// SPDX-License-Identifier: Apache-2.0
#pragma once
// A blocking TCP client socket. Every call returns kNoError or a socket error
// code in the Windows numbering.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sys/SocketTypes.h"

namespace sys {

class Wakeup;

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Windows' own limit for a connection attempt, and a generous one for a
  // reply that stops arriving; both fail as 10060 (timed out), as the OS does.
  static constexpr int kDefaultConnectTimeoutMs = 21000;
  static constexpr int kDefaultReceiveTimeoutMs = 30000;

  // Creates the socket and connects it, blocking for at most the connect limit.
  SocketErrorCode connect(const Endpoint& peer);
  // Hands all bytes to the socket, looping until every byte is out.
  SocketErrorCode sendAll(const char* data, std::size_t size);
  // Receives up to `capacity` bytes; `received` is 0 when the peer closed.
  // Fails with 10060 when no byte arrives within the receive limit.
  SocketErrorCode receive(char* buffer, std::size_t capacity, std::size_t& received);
  // Limits in milliseconds; 0 or less waits without a limit.
  void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
  void setReceiveTimeout(int ms) { receiveTimeoutMs_ = ms; }
  // The local address the next connection leaves from; none: the system picks.
  void setLocalAddress(const std::optional<IpAddress>& local) { localAddress_ = local; }
  bool isOpen() const;
  void close();
  // Closes with a TCP reset instead of an orderly close.
  void abort();

  // For loopback servers: wait until the socket can be read or written, or
  // `wakeup` is signalled; false when woken or failed.
  bool waitReadable(Wakeup& wakeup);
  bool waitWritable(Wakeup& wakeup);

 private:
  // Takes over a socket that TcpListener accepted.
  friend class TcpListener;

  std::intptr_t handle_ = -1;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  int receiveTimeoutMs_ = kDefaultReceiveTimeoutMs;
  std::optional<IpAddress> localAddress_;
};

}  // namespace sys
