// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sends the service's one short datagram, over IPv4 or IPv6 as the target is.
//
// Each family has a pool of sockets, each bound to its own port, all opened
// at start: a service out of descriptors still sends. A client's datagrams
// leave from the pool's sockets in turn, so each comes from another source
// port. A router that dropped the first one keeps a connection-tracking
// entry for it (about 30 s); a datagram from the same port would renew that
// entry, and a port mapping added meanwhile would never apply.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::service {

class DatagramSender {
 public:
  // Shorter than any request that can ask for it: no amplification.
  static constexpr std::string_view kPayload = "quorvel-service UDP check";

  DatagramSender(boost::asio::io_context& io, std::size_t socketsPerFamily);
  // `sequence` picks the socket: consecutive numbers, different ports.
  // Never waits: would_block when the socket's buffer is full.
  boost::system::error_code send(const boost::asio::ip::udp::endpoint& target,
                                 std::uint32_t sequence);
  // Why a family has no socket at all; empty when it has one.
  boost::system::error_code openError(bool v6) const { return v6 ? v6Error_ : v4Error_; }
  std::size_t sockets(bool v6) const { return (v6 ? v6_ : v4_).size(); }

 private:
  void open(boost::asio::io_context& io, bool v6, std::size_t count);

  std::vector<boost::asio::ip::udp::socket> v4_;
  std::vector<boost::asio::ip::udp::socket> v6_;
  boost::system::error_code v4Error_;
  boost::system::error_code v6Error_;
};

}  // namespace quorvel::service
