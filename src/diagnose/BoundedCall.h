// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs a call that a library may block in for longer than Quorvel waits
// (libminiupnpc's socket timeouts add up over several requests). The call
// runs on a thread of its own; past the limit Quorvel goes on without its
// result, and the thread ends on its own or with the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace diagnose {

template <class Result>
class BoundedCall {
 public:
  // `work` must own everything it uses: it may outlive the caller's scope.
  explicit BoundedCall(std::function<Result()> work) : state_(std::make_shared<State>()) {
    std::thread([state = state_, work = std::move(work)] {
      Result result = work();
      std::lock_guard lock(state->mutex);
      state->result = std::move(result);
      state->done.notify_all();
    }).detach();
  }

  // The result, or nothing once `deadline` has passed without one.
  std::optional<Result> waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->done.wait_until(lock, deadline, [this] { return state_->result.has_value(); });
    return state_->result;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  std::shared_ptr<State> state_;
};

}  // namespace diagnose
