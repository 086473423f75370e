// SPDX-License-Identifier: Apache-2.0
#pragma once
// After a check that reached the port over IPv4: whether players on this
// PC's own network reach it by the public address too, or must use the LAN
// address.

#include <cstdint>
#include <optional>
#include <string>

#include "check/CheckResult.h"
#include "nat/NatBehaviour.h"
#include "sys/SocketTypes.h"

struct PortHairpinFinding {
  nat::Hairpinning hairpinning = nat::Hairpinning::unknown;
  sys::Endpoint publicEndpoint;              // the port's public face, as the service saw it
  std::optional<sys::Endpoint> lanEndpoint;  // this PC's own address towards it, and the port
};

// Nothing unless the check reached the port and the service named an IPv4
// public address (over IPv6 nothing is translated, so nothing loops).
std::optional<PortHairpinFinding> checkPortHairpin(const check::CheckResult& result,
                                                   std::uint16_t port);

// Lines for a person: the finding, and with none the address to use inside.
std::string portHairpinText(const PortHairpinFinding& finding);
