// SPDX-License-Identifier: Apache-2.0
#pragma once
// TCP for the service's connection checks: a listener that says whether a
// connection came, and a port that drops connection attempts.

#include <cstdint>
#include <vector>

#include "sys/SocketTypes.h"

class ConnectionTarget {
 public:
  // Listens on every address of `family` at `port` (0: any free port).
  explicit ConnectionTarget(sys::AddressFamily family, std::uint16_t port = 0);
  ~ConnectionTarget();
  ConnectionTarget(const ConnectionTarget&) = delete;
  ConnectionTarget& operator=(const ConnectionTarget&) = delete;
  std::uint16_t port() const { return port_; }
  // Whether a connection arrived within `timeoutMs`; takes it.
  bool connectionArrived(int timeoutMs);
  // Leaves every later connection attempt unanswered: the accept queue is
  // made full and never taken from, so the kernel drops new SYNs.
  void stopAnswering();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  sys::AddressFamily family_;
  std::vector<int> fillers_;
};

// A TCP port where nothing listens over IPv4 or IPv6, at the time of the call.
std::uint16_t closedTcpPort();
