// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reply bytes a TCP connection's client leaves in the kernel unread.

#include <cstddef>

namespace quorvel::service {

struct UnsentBytes {
  // Bytes queued on the socket but not yet sent, for whatever reason.
  std::size_t notSent = 0;
  // Those bytes if the client's advertised window does not take them: it does
  // not read. Bytes held back for any other reason (congestion window,
  // autocorking of small writes) count 0, since the client's window is open.
  std::size_t behindClosedWindow = 0;
};

// All 0 where the kernel does not tell (before Linux 6.2).
UnsentBytes unsentBytes(int fd);

}  // namespace quorvel::service
