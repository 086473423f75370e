// SPDX-License-Identifier: Apache-2.0
#pragma once
// A plain TCP client for talking to the service over IPv4 or IPv6, including
// in ways a well-behaved client would not.

#include <cstdint>
#include <string>

#include "sys/SocketTypes.h"

class RawClient {
 public:
  RawClient(sys::AddressFamily family, std::uint16_t port);
  // From a chosen loopback source, such as 127.0.0.7, to stand for another host.
  RawClient(const std::string& sourceAddress, std::uint16_t port);
  // From any source address of either family to `destination` (the source
  // need not be the host's: inside a test's network namespace a local route
  // makes whole public blocks reachable). `receiveBuffer` > 0 shrinks the
  // client's window before connecting.
  RawClient(const std::string& sourceAddress, const std::string& destination, std::uint16_t port,
            int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  void send(const std::string& bytes);
  // Sends as much of `bytes` as the connection takes without waiting.
  std::size_t sendWithoutWaiting(const std::string& bytes);
  // Reads until the peer closes or `timeoutMs` passes without data.
  std::string readAll(int timeoutMs = 3000);
  // Reads until `count` replies (counted by their status lines) or close.
  std::string readReplies(int count, int timeoutMs = 3000);
  bool closedByPeer() const { return closed_; }
  // Whether the service has closed or reset the connection, without reading.
  bool hungUp() const;
  // Takes replies in as slowly as a client with a tiny window would.
  void shrinkReceiveBuffer();

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// Sends one GET for the datagram and returns the whole reply.
std::string requestDatagram(sys::AddressFamily family, std::uint16_t servicePort,
                            std::uint16_t udpPort, const std::string& extraHeaders = "");

// Counts the replies (status lines) in what a client read.
int countReplies(const std::string& bytes);
