// SPDX-License-Identifier: Apache-2.0
#pragma once
// A TCP listening socket: on loopback for the loopback servers of tests and
// benchmarks, on every address for quorvel-check --tcp. Every call returns
// kNoError or a Windows socket error code.

#include <cstdint>

#include "sys/SocketTypes.h"

namespace sys {

class TcpSocket;
class Wakeup;

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on the loopback address of `family`; port 0 lets the system choose.
  SocketErrorCode listenLoopback(AddressFamily family, std::uint16_t port, int backlog);
  // Listens on `local`, without address reuse: fails while another socket
  // listens on its port.
  SocketErrorCode listen(const Endpoint& local, int backlog);
  std::uint16_t localPort() const;
  // Waits for a connection or `wakeup`; false when woken or failed.
  bool waitForConnection(Wakeup& wakeup);
  SocketErrorCode accept(TcpSocket& connection);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace sys
