#pragma once
// Sends the service's one short datagram, over IPv4 or IPv6 as the target is.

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

 private:
  boost::asio::ip::udp::socket& socketFor(const boost::asio::ip::udp::endpoint& target,
                                          boost::system::error_code& error);
  boost::asio::ip::udp::socket v4_;
  boost::asio::ip::udp::socket v6_;
};

}  // namespace quorvel::service
