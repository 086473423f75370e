// SPDX-License-Identifier: Apache-2.0
#pragma once
// How long a mapping Quorvel asks for lasts on the router.

#include <cstdint>

#include "diagnose/RouterProtocol.h"

namespace diagnose {

// PCP and NAT-PMP cannot list mappings, so --map may have to leave what it
// added in place (LeaveInPlace.h): it asks them only for as long as the
// check with the mapping needs (a few seconds, with room for a slow
// service), so that a mapping left behind is gone within a minute.
inline constexpr std::uint32_t kCheckOnlyLeaseSeconds = 60;

// The lease to ask `protocol` for: `kept` for a mapping the user wants kept
// (--keep-mapping) or one Quorvel can remove itself; else the check's alone.
inline std::uint32_t leaseToAsk(RouterProtocol protocol, bool keep, std::uint32_t kept) {
  return keep || !isPortControl(protocol) ? kept : kCheckOnlyLeaseSeconds;
}

}  // namespace diagnose
