// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sends the service's one short datagram, over IPv4 or IPv6 as the target is.
// Both sockets open at start: a service out of descriptors still sends.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

namespace quorvel::service {

class DatagramSender {
 public:
  // Shorter than any request that can ask for it: no amplification.
  static constexpr std::string_view kPayload = "quorvel-service UDP check";

  explicit DatagramSender(boost::asio::io_context& io);
  boost::system::error_code send(const boost::asio::ip::udp::endpoint& target);
  // Why a family's socket could not be opened; empty when it is open.
  boost::system::error_code openError(bool v6) const { return v6 ? v6Error_ : v4Error_; }

 private:
  boost::asio::ip::udp::socket v4_;
  boost::asio::ip::udp::socket v6_;
  boost::system::error_code v4Error_;
  boost::system::error_code v6Error_;
};

}  // namespace quorvel::service
