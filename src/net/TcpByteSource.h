// SPDX-License-Identifier: Apache-2.0
#pragma once
// The reply reader's view of a connected TCP socket.

#include "net/ByteSource.h"
#include "net/EIdSocketError.h"
#include "sys/TcpSocket.h"

class TcpByteSource : public ByteSource {
 public:
  explicit TcpByteSource(sys::TcpSocket& socket) : socket_(socket) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    std::size_t received = 0;
    checkSocketResult(socket_.receive(buffer, capacity, received));
    return received;
  }

 private:
  sys::TcpSocket& socket_;
};
