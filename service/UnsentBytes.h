// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reply bytes a TCP connection's client leaves in the kernel unread.

#include <cstddef>

namespace quorvel::service {

// Bytes queued on the socket but not yet sent because the client's advertised
// window does not take them: it does not read. Bytes held back for any other
// reason (congestion window, autocorking of small writes) count 0, since the
// client's window is open. 0 where the kernel does not tell (before Linux 6.2).
std::size_t unsentForAClosedWindow(int fd);

}  // namespace quorvel::service
