// SPDX-License-Identifier: Apache-2.0
#include "DatagramSender.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>

namespace quorvel::service {

namespace ip = boost::asio::ip;

namespace {
// The kernel takes at most this many messages per sendmmsg call.
constexpr std::size_t kMostPerCall = 1024;
}  // namespace

DatagramSender::DatagramSender(boost::asio::io_context& io, std::size_t socketsPerFamily)
    : io_(io) {
  open(io, false, socketsPerFamily);
  open(io, true, socketsPerFamily);
  queued_.resize(v4_.size() + v6_.size());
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

void DatagramSender::queue(const ip::udp::endpoint& target, std::uint32_t sequence,
                           std::shared_ptr<Waiter> waiter) {
  bool v6 = target.address().is_v6();
  auto& pool = v6 ? v6_ : v4_;
  if (pool.empty()) {
    auto error = openError(v6);
    return boost::asio::post(io_,
                             [waiter = std::move(waiter), error] { waiter->datagramSent(error); });
  }
  std::size_t index = sequence % pool.size() + (v6 ? v4_.size() : 0);
  queued_[index].push_back({target, std::move(waiter)});
  if (!flushPosted_) {
    flushPosted_ = true;
    boost::asio::post(io_, [this] { flush(); });
  }
}

void DatagramSender::clear() {
  for (auto& queued : queued_) queued.clear();
}

void DatagramSender::flush() {
  flushPosted_ = false;
  for (std::size_t index = 0; index < queued_.size(); ++index) {
    if (queued_[index].empty()) continue;
    // A waiter may queue the next datagram at once: it waits for the next flush.
    sending_.swap(queued_[index]);
    sendAll(index < v4_.size() ? v4_[index] : v6_[index - v4_.size()]);
    for (std::size_t i = 0; i < sending_.size(); ++i) sending_[i].waiter->datagramSent(results_[i]);
    sending_.clear();
  }
}

void DatagramSender::sendAll(ip::udp::socket& socket) {
  std::size_t count = sending_.size();
  results_.assign(count, {});
  headers_.resize(std::min(count, kMostPerCall));
  iovec payload{const_cast<char*>(kPayload.data()), kPayload.size()};
  std::size_t done = 0;
  while (done < count) {
    std::size_t batch = std::min(count - done, kMostPerCall);
    for (std::size_t i = 0; i < batch; ++i) {
      msghdr& header = headers_[i].msg_hdr;
      header = {};
      header.msg_name = sending_[done + i].target.data();
      header.msg_namelen = static_cast<socklen_t>(sending_[done + i].target.size());
      header.msg_iov = &payload;
      header.msg_iovlen = 1;
    }
    int sent = ::sendmmsg(socket.native_handle(), headers_.data(), static_cast<unsigned>(batch),
                          MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      // The first of the batch failed, with its own error (a route, a
      // firewall, a full buffer); the rest are tried again.
      results_[done] =
          boost::system::error_code(sent < 0 ? errno : EAGAIN, boost::system::system_category());
      ++done;
    }
  }
}

}  // namespace quorvel::service
