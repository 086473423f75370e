// SPDX-License-Identifier: Apache-2.0
#include "forms/HandOffQueue.h"

// Lets worker threads run calls on the user-interface thread, which is the thread that constructs
// the queue. Synchronize() queues a pointer to a Call on the worker's own stack and blocks until
// it is done; RunPending() runs it and carries any exception back to be rethrown in the worker.
HandOffQueue::HandOffQueue(std::function<void()> wakeUiThread)
    : wakeUiThread_(std::move(wakeUiThread)), uiThread_(std::this_thread::get_id()) {}

void HandOffQueue::Synchronize(const std::function<void()>& fn) {
  // Queuing from the user-interface thread would wait for itself.
  if (IsUiThread()) return fn();
  Call call{&fn, nullptr};
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&call);
    ++wakeCount_;
  }
  // Reaches a user-interface thread blocked in RunHandOffsUntil(); the wake-up after it reaches
  // one waiting for messages.
  changed_.notify_all();
  wakeUiThread_();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&call] { return call.done; });
  // The user-interface thread no longer touches `call` once done is set.
  if (call.failure) std::rethrow_exception(call.failure);
}

bool HandOffQueue::RunPending() {
  bool ran = false;
  for (;;) {
    Call* call;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      call = queue_.front();
      queue_.pop_front();
    }
    // The call runs without the lock, so other workers can queue theirs meanwhile.
    std::exception_ptr failure;
    try {
      (*call->fn)();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      call->failure = std::move(failure);  // the worker alone owns it from here
      call->done = true;
    }
    changed_.notify_all();
    ran = true;
  }
}

void HandOffQueue::RunHandOffsUntil(const std::function<bool()>& finished) {
  for (;;) {
    // Read before finished() is asked: a wake that comes between that test and the wait changes
    // the count, and the wait ends at once instead of missing it.
    unsigned long long seen;
    {
      std::lock_guard lock(mutex_);
      seen = wakeCount_;
    }
    RunPending();
    if (finished()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return wakeCount_ != seen || !queue_.empty(); });
  }
}

void HandOffQueue::WakeWaiter() {
  {
    std::lock_guard lock(mutex_);
    ++wakeCount_;
  }
  changed_.notify_all();
}

// A call that RunPending() has already taken out is no longer counted, though its worker still
// waits.
std::size_t HandOffQueue::Pending() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}
