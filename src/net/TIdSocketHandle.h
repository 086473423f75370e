// SPDX-License-Identifier: Apache-2.0
#pragma once
// One binding of the UDP listener: local address, port and family, its
// datagram socket, and the sender of the last datagram received on it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sys/UdpSocket.h"

enum class TIdIPVersion { Id_IPv4, Id_IPv6 };

class TIdSocketHandle {
 public:
  // The local address it is bound to, in either text form of its family;
  // empty: any local address of its family.
  std::string IP;
  std::uint16_t Port = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;

  // Set by the binding's listener thread just before a read event; stable
  // throughout the event.
  std::string PeerIP;
  std::uint16_t PeerPort = 0;

  sys::UdpSocket& Socket() { return socket_; }
  bool HandleAllocated() const { return socket_.isOpen(); }

 private:
  sys::UdpSocket socket_;
};

class TIdSocketHandles {
 public:
  TIdSocketHandle& Add() { return *items_.emplace_back(std::make_unique<TIdSocketHandle>()); }
  std::size_t Count() const { return items_.size(); }
  TIdSocketHandle& operator[](std::size_t index) { return *items_[index]; }

 private:
  std::vector<std::unique_ptr<TIdSocketHandle>> items_;
};
