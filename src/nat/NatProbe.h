// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs the RFC 5780 NAT behaviour tests against a STUN server over IPv4.
//
// Filtering and hairpinning are tested from the checked port itself, as
// peers would meet it (a forwarded port is open whatever the NAT does
// elsewhere). Mapping is tested from a fresh port, side by side: on one port
// the two disturb each other on a Linux router. Mapping tests first open
// exactly the holes the filtering tests then probe; filtering tests first
// leave conntrack entries from the answers the router dropped, which make it
// pick another public port for the mapping test to the same server port.

#include <chrono>
#include <cstdint>
#include <string>

#include "nat/NatBehaviour.h"

namespace nat {

inline constexpr std::uint16_t kStunPort = 3478;
// How long the first request is retransmitted (RFC 8489's doubling from
// 250 ms) before the server counts as silent.
inline constexpr std::chrono::milliseconds kFirstAnswerWait{2000};

// `host` is a name or a dotted IPv4 address; `localPort` 0 tests from fresh
// ports alone.
NatResult probeNat(const std::string& host, std::uint16_t serverPort, std::uint16_t localPort,
                   std::chrono::milliseconds firstAnswerWait = kFirstAnswerWait);

}  // namespace nat
