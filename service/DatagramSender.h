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
//
// Datagrams wait until the handlers ready to run have run, and then leave
// with one system call per socket (sendmmsg): under load that is a fraction
// of a call per datagram instead of one each.

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::service {

class DatagramSender {
 public:
  // Shorter than any request that can ask for it: no amplification.
  static constexpr std::string_view kPayload = "quorvel-service UDP check";

  // Who hears how a queued datagram's send went.
  class Waiter {
   public:
    // Never waits: would_block when the socket's buffer was full.
    virtual void datagramSent(boost::system::error_code error) = 0;

   protected:
    ~Waiter() = default;
  };

  DatagramSender(boost::asio::io_context& io, std::size_t socketsPerFamily);
  // `sequence` picks the socket: consecutive numbers, different ports. The
  // waiter hears from a handler of its own, never from within this call.
  void queue(const boost::asio::ip::udp::endpoint& target, std::uint32_t sequence,
             std::shared_ptr<Waiter> waiter);
  // Forgets the queued datagrams (their waiters hold their connections), for shutting down.
  void clear();
  // Why a family has no socket at all; empty when it has one.
  boost::system::error_code openError(bool v6) const { return v6 ? v6Error_ : v4Error_; }
  std::size_t sockets(bool v6) const { return (v6 ? v6_ : v4_).size(); }

 private:
  struct Queued {
    boost::asio::ip::udp::endpoint target;
    std::shared_ptr<Waiter> waiter;
  };
  void open(boost::asio::io_context& io, bool v6, std::size_t count);
  void flush();
  // Sends `sending_` from `socket`, filling `results_`.
  void sendAll(boost::asio::ip::udp::socket& socket);

  boost::asio::io_context& io_;
  std::vector<boost::asio::ip::udp::socket> v4_;
  std::vector<boost::asio::ip::udp::socket> v6_;
  // What waits for each socket, v4_ first, then v6_.
  std::vector<std::vector<Queued>> queued_;
  bool flushPosted_ = false;
  // Reused from one flush to the next.
  std::vector<Queued> sending_;
  std::vector<boost::system::error_code> results_;
  std::vector<mmsghdr> headers_;
  boost::system::error_code v4Error_;
  boost::system::error_code v6Error_;
};

}  // namespace quorvel::service
