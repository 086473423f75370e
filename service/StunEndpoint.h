// SPDX-License-Identifier: Apache-2.0
#pragma once
// The STUN face of the service: UDP sockets on the --stun-listen addresses
// and, with --stun-other, on the other address and the alternate port.
// Every answer goes to its request's own source address, only if that is a
// target a check's datagram could go to, and only as the source's rate
// limit (the one the checks spend) allows. Nothing waits: a send that would
// block is dropped and counted.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <vector>

#include "StunAnswer.h"

namespace quorvel::service {

struct ServiceState;

class StunEndpoint {
 public:
  StunEndpoint(boost::asio::io_context& io, ServiceState& state);
  // Binds every STUN socket; raises std::runtime_error.
  void start();
  void stop();

 private:
  struct Socket {
    boost::asio::ip::udp::socket socket;
    std::size_t site;
    unsigned address;
    unsigned port;
    boost::asio::ip::udp::endpoint sender;
    // One byte more than a request may have: a datagram that fills it is too long.
    std::array<std::uint8_t, kMaxStunRequestBytes + 1> buffer;
  };
  void open(std::size_t site, unsigned address, unsigned port,
            const boost::asio::ip::udp::endpoint& endpoint);
  void receive(Socket& socket);
  void handle(Socket& socket, std::size_t bytes);

  boost::asio::io_context& io_;
  ServiceState& state_;
  std::vector<StunSite> sites_;
  // Per site, by [address][port]; null where the site has no such socket.
  std::vector<std::array<std::array<Socket*, 2>, 2>> siteSockets_;
  std::vector<std::unique_ptr<Socket>> sockets_;
};

}  // namespace quorvel::service
