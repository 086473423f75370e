// SPDX-License-Identifier: Apache-2.0
#pragma once
// A signal that interrupts UdpSocket::waitReadable from another thread.

#include <cstdint>

#include "sys/SocketTypes.h"

namespace sys {

class Wakeup {
 public:
  Wakeup();
  // kNoError, or why the signal could not be created (every wait then fails).
  SocketErrorCode openError() const { return openError_; }
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Safe from any thread; stays signalled until reset().
  void signal();
  void reset();
  std::intptr_t waitHandle() const { return readHandle_; }

 private:
  std::intptr_t readHandle_ = -1;
  std::intptr_t writeHandle_ = -1;
  SocketErrorCode openError_ = kNoError;
};

}  // namespace sys
