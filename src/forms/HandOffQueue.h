// SPDX-License-Identifier: Apache-2.0
#pragma once
// The queue behind the synchronous hand-off: worker threads put a call in and
// block; the user-interface thread runs the calls when it processes messages.
// A backend only has to supply the wake-up of the user-interface thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "net/HandOff.h"

class HandOffQueue : public HandOff {
 public:
  // `wakeUiThread` is called from worker threads after a call was queued.
  explicit HandOffQueue(std::function<void()> wakeUiThread);

  void Synchronize(const std::function<void()>& fn) override;
  void RunHandOffsUntil(const std::function<bool()>& finished) override;
  void WakeWaiter() override;

  // Runs every queued call, including those queued meanwhile; true if any ran.
  bool RunPending();
  bool IsUiThread() const { return std::this_thread::get_id() == uiThread_; }
  // How many workers are waiting for their calls to run.
  std::size_t Pending();

 private:
  struct Call {
    const std::function<void()>* fn;
    std::exception_ptr failure;
    bool done = false;
  };

  std::function<void()> wakeUiThread_;
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a call was queued or finished, or a waiter was woken
  std::deque<Call*> queue_;
  unsigned long long wakeCount_ = 0;
};
