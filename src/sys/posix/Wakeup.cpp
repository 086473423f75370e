// SPDX-License-Identifier: Apache-2.0
#include "sys/Wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/SystemErrors.h"

namespace sys {

// Lets one thread interrupt another's poll through a pipe: signalling writes a byte, and the read
// end stays readable until reset drains it. Both ends are non-blocking, so neither a full nor an
// empty pipe can stall a caller.
Wakeup::Wakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    openError_ = systemErrorToSocketError(errno);
    return;
  }
  readHandle_ = fds[0];
  writeHandle_ = fds[1];
}

Wakeup::~Wakeup() {
  if (readHandle_ >= 0) ::close(static_cast<int>(readHandle_));
  if (writeHandle_ >= 0) ::close(static_cast<int>(writeHandle_));
}

void Wakeup::signal() {
  if (writeHandle_ < 0) return;
  const char byte = 1;
  // A full pipe is signalled already; nothing else can go wrong here.
  while (::write(static_cast<int>(writeHandle_), &byte, 1) < 0 && errno == EINTR) {
  }
}

void Wakeup::reset() {
  if (readHandle_ < 0) return;
  char drain[64];
  // Several signals merge into one reset: 100 waiting bytes are read as 64 and 36, then the empty
  // pipe ends the loop.
  while (::read(static_cast<int>(readHandle_), drain, sizeof drain) > 0) {
  }
}

}  // namespace sys
