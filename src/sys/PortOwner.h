// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which program holds a local port, so that a user told "in use" learns
// whom to stop.

#include <cstdint>
#include <optional>
#include <string>

#include "sys/Transport.h"

namespace sys {

struct PortOwner {
  std::uint32_t processId = 0;
  std::string program;  // the program file's name, without its folder, in UTF-8
};

// A process with a socket bound to `port` over either family (for TCP, one
// that listens), or nothing when none is found or the system does not say:
// another user's processes stay hidden to an ordinary user on Linux.
std::optional<PortOwner> portOwner(Transport transport, std::uint16_t port);

}  // namespace sys
