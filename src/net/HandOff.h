// SPDX-License-Identifier: Apache-2.0
#pragma once
// How network components run code on the user-interface thread. The form
// framework's application supplies it; the network components never see more.

#include <functional>

class HandOff {
 public:
  virtual ~HandOff() = default;
  // From a worker thread: runs `fn` on the user-interface thread and waits
  // until it has returned; an exception thrown by `fn` is raised here again.
  // On the user-interface thread itself `fn` runs at once.
  virtual void Synchronize(const std::function<void()>& fn) = 0;
  // On the user-interface thread: runs pending hand-offs, and nothing else,
  // until `finished` returns true. It is asked again after every hand-off and
  // every WakeWaiter().
  virtual void RunHandOffsUntil(const std::function<bool()>& finished) = 0;
  // From a worker thread: makes a RunHandOffsUntil ask `finished` again.
  virtual void WakeWaiter() = 0;
};
