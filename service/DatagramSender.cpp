// SPDX-License-Identifier: Apache-2.0
#include "DatagramSender.h"

#include <boost/asio/ip/v6_only.hpp>

namespace quorvel::service {

namespace ip = boost::asio::ip;

DatagramSender::DatagramSender(boost::asio::io_context& io, std::size_t socketsPerFamily) {
  open(io, false, socketsPerFamily);
  open(io, true, socketsPerFamily);
}

void DatagramSender::open(boost::asio::io_context& io, bool v6, std::size_t count) {
  auto& pool = v6 ? v6_ : v4_;
  auto& error = v6 ? v6Error_ : v4Error_;
  pool.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ip::udp::socket socket(io);
    boost::system::error_code failed;
    socket.open(v6 ? ip::udp::v6() : ip::udp::v4(), failed);
    if (!failed && v6) socket.set_option(ip::v6_only(true), failed);
    // Bound now, so that each socket has its port from the start.
    if (!failed)
      socket.bind({v6 ? ip::address(ip::address_v6::any()) : ip::address(ip::address_v4::any()), 0},
                  failed);
    // A send never waits: the one thread serves everyone. A buffer full of
    // datagrams for a slow way out makes the send fail at once, and the
    // request is answered 503.
    if (!failed) socket.non_blocking(true, failed);
    if (failed) {
      // Fewer sockets serve as well, only with fewer ports to turn through.
      if (pool.empty()) error = failed;
      return;
    }
    pool.push_back(std::move(socket));
  }
}

boost::system::error_code DatagramSender::send(const ip::udp::endpoint& target,
                                               std::uint32_t sequence) {
  bool v6 = target.address().is_v6();
  auto& pool = v6 ? v6_ : v4_;
  if (pool.empty()) return openError(v6);
  boost::system::error_code error;
  pool[sequence % pool.size()].send_to(boost::asio::buffer(kPayload.data(), kPayload.size()),
                                       target, 0, error);
  return error;
}

}  // namespace quorvel::service
