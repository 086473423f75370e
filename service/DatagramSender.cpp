#include "DatagramSender.h"

namespace quorvel::service {

DatagramSender::DatagramSender(boost::asio::io_context& io) : v4_(io), v6_(io) {}

boost::asio::ip::udp::socket& DatagramSender::socketFor(
    const boost::asio::ip::udp::endpoint& target, boost::system::error_code& error) {
  auto& socket = target.address().is_v4() ? v4_ : v6_;
  if (!socket.is_open()) socket.open(target.protocol(), error);
  return socket;
}

boost::system::error_code DatagramSender::send(const boost::asio::ip::udp::endpoint& target) {
  boost::system::error_code error;
  auto& socket = socketFor(target, error);
  if (!error)
    socket.send_to(boost::asio::buffer(kPayload.data(), kPayload.size()), target, 0, error);
  return error;
}

}  // namespace quorvel::service
