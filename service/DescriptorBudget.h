// SPDX-License-Identifier: Apache-2.0
#pragma once
// Open files the service needs at once: a connection slot runs out of
// descriptors before the caps can act if the process may not open them all.

#include <cstddef>

#include "ServiceOptions.h"

namespace quorvel::service {

// Every connection slot and its connection attempt, the UDP sockets, the listeners, the health and
// metrics connections, and a margin for what the process itself holds.
std::size_t descriptorsNeeded(const ServiceOptions& options);

// Raises the soft RLIMIT_NOFILE to what `options` need, as far as the hard
// limit allows; raises std::runtime_error, naming both numbers and the option
// to lower, when that is still too few.
void reserveDescriptors(const ServiceOptions& options);

}  // namespace quorvel::service
