// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whether the router loops back what this PC sends to its own public address
// and a forwarded port: what a player on the same network does who joins a
// server by its public address.

#include <cstdint>

#include "nat/NatBehaviour.h"
#include "sys/SocketTypes.h"

namespace nat {

// Sends a STUN Binding request from a fresh local port to `publicEndpoint`,
// the public face of `localPort`, and waits for it to arrive as itself on
// `localPort`. Unknown when a socket cannot be opened (the port held again,
// for one).
Hairpinning probePortHairpin(const sys::Endpoint& publicEndpoint, std::uint16_t localPort);

}  // namespace nat
