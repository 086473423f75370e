// SPDX-License-Identifier: Apache-2.0
#include "PipelineTurns.h"

#include <boost/asio/post.hpp>

namespace quorvel::service {

void PipelineTurns::wait(std::function<void()> turn) {
  waiting_.push_back(std::move(turn));
  if (posted_) return;
  posted_ = true;
  boost::asio::post(io_, [this] { takeTurn(); });
}

void PipelineTurns::takeTurn() {
  posted_ = false;
  if (waiting_.empty()) return;
  auto turn = std::move(waiting_.front());
  waiting_.pop_front();
  // Posted behind everything ready now: the next turn comes after them.
  if (!waiting_.empty()) {
    posted_ = true;
    boost::asio::post(io_, [this] { takeTurn(); });
  }
  turn();
}

}  // namespace quorvel::service
