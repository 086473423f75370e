// SPDX-License-Identifier: Apache-2.0
#include "DatagramSender.h"

namespace quorvel::service {

DatagramSender::DatagramSender(boost::asio::io_context& io) : v4_(io), v6_(io) {
  v4_.open(boost::asio::ip::udp::v4(), v4Error_);
  v6_.open(boost::asio::ip::udp::v6(), v6Error_);
}

boost::system::error_code DatagramSender::send(const boost::asio::ip::udp::endpoint& target) {
  bool v6 = target.address().is_v6();
  auto& socket = v6 ? v6_ : v4_;
  if (!socket.is_open()) return openError(v6);
  boost::system::error_code error;
  socket.send_to(boost::asio::buffer(kPayload.data(), kPayload.size()), target, 0, error);
  return error;
}

}  // namespace quorvel::service
