// SPDX-License-Identifier: Apache-2.0
#include "sys/Wakeup.h"

#include "sys/sockets/SocketAddress.h"
#include "sys/win32/Winsock.h"

namespace sys {

// Winsock can wait on sockets only, so the signal is a loopback datagram
// socket connected to itself: signal() sends it a byte, the waits poll it.
Wakeup::Wakeup() {
  if ((openError_ = win32::ensureWinsock()) != kNoError) return;
  SOCKET socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    openError_ = win32::lastError();
    return;
  }
  sockaddr_storage storage;
  int length = native::toSockaddr(Endpoint{IpAddress::loopback(AddressFamily::IPv4), 0}, storage);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      win32::setNonBlocking(socket, true) != kNoError) {
    openError_ = win32::lastError();
    ::closesocket(socket);
    return;
  }
  readHandle_ = writeHandle_ = win32::fromSocket(socket);
}

Wakeup::~Wakeup() {
  if (readHandle_ >= 0) ::closesocket(win32::toSocket(readHandle_));
}

void Wakeup::signal() {
  if (writeHandle_ < 0) return;
  const char byte = 1;
  // A full queue is signalled already; nothing else can go wrong here.
  ::send(win32::toSocket(writeHandle_), &byte, 1, 0);
}

void Wakeup::reset() {
  if (readHandle_ < 0) return;
  char drain[64];
  while (::recv(win32::toSocket(readHandle_), drain, sizeof drain, 0) > 0) {
  }
}

}  // namespace sys
