// SPDX-License-Identifier: Apache-2.0
#include "forms/headless/HeadlessBackend.h"

// Runs messages in posting order from one queue guarded by mutex_. Quit travels in the same queue
// as an empty function, so messages posted earlier are taken first.
void HeadlessBackend::Post(std::function<void()> message) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
  }
  posted_.notify_one();
}

void HeadlessBackend::PostQuit() {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back();
  }
  posted_.notify_one();
}

MessageBackend::Taken HeadlessBackend::DispatchOne() {
  std::function<void()> message;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return Taken::None;
    message = std::move(queue_.front());
    queue_.pop_front();
  }
  // The lock is already released, so a message may post or wake without deadlocking.
  if (!message) return Taken::Quit;
  message();
  return Taken::Dispatched;
}

void HeadlessBackend::WaitForMessage() {
  std::unique_lock lock(mutex_);
  posted_.wait(lock, [this] { return woken_ || !queue_.empty(); });
  // A Wake before the wait is kept in woken_; several collapse into one return.
  woken_ = false;
}

void HeadlessBackend::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  posted_.notify_one();
}

void HeadlessBackend::ShowErrorBox(const std::string& caption, const std::string& text) {
  ErrorBoxes.push_back({caption, text});
  if (OnErrorBox) OnErrorBox(ErrorBoxes.back());
}
