// SPDX-License-Identifier: Apache-2.0
#pragma once
// The networks the kernel delivers to this host without their sitting on an
// interface: the local, anycast and broadcast routes of its local routing
// table (an AnyIP block on loopback, a transparent proxy's range, the
// subnet-router anycast address of a prefix this host routes for).

#include <optional>
#include <vector>

#include "IpNetwork.h"

namespace quorvel::service {

// std::nullopt when the table cannot be read (no netlink, no descriptor).
std::optional<std::vector<IpNetwork>> readLocalRoutes();

}  // namespace quorvel::service
