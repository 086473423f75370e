#pragma once
// A blocking TCP client socket. Every call returns kNoError or a socket error
// code in the Windows numbering.

#include <cstddef>
#include <cstdint>

#include "sys/SocketTypes.h"

namespace sys {

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Creates the socket and connects it, blocking, with no time limit of its own.
  SocketErrorCode connect(const Endpoint& peer);
  // Hands all bytes to the socket, looping until every byte is out.
  SocketErrorCode sendAll(const char* data, std::size_t size);
  // Receives up to `capacity` bytes; `received` is 0 when the peer closed.
  SocketErrorCode receive(char* buffer, std::size_t capacity, std::size_t& received);
  bool isOpen() const;
  void close();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace sys
