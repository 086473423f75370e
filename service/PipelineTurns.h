// SPDX-License-Identifier: Apache-2.0
#pragma once
// Requests that a client pipelined behind one just answered wait their turn
// here: one of them is answered per pass through the handlers ready to run.
// Connections full of pipelined requests (clients that send and never read)
// then share one turn among them, and cannot crowd out the clients that ask
// one request at a time, as Quorvel does.

#include <boost/asio/io_context.hpp>
#include <deque>
#include <functional>

namespace quorvel::service {

class PipelineTurns {
 public:
  explicit PipelineTurns(boost::asio::io_context& io) : io_(io) {}
  // Runs `turn` once every connection queued before it has had its turn.
  void wait(std::function<void()> turn);
  // Forgets the waiting turns (they hold their connections), for shutting down.
  void clear() { waiting_.clear(); }

 private:
  void takeTurn();

  boost::asio::io_context& io_;
  std::deque<std::function<void()>> waiting_;
  bool posted_ = false;
};

}  // namespace quorvel::service
