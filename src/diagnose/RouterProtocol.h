// SPDX-License-Identifier: Apache-2.0
#pragma once
// The protocols Quorvel asks a router in; their names are made here alone.

namespace diagnose {

enum class RouterProtocol {
  UpnpIgd,  // lists mappings, for any device on the segment
  Pcp,      // asks the default gateway; cannot list mappings
  NatPmp,   // PCP's predecessor, for a router that speaks only that
};

// "UPnP IGD", "PCP", "NAT-PMP": for people and the report.
const char* protocolName(RouterProtocol protocol);
// PCP and NAT-PMP: the default gateway alone answers, and it cannot list.
bool isPortControl(RouterProtocol protocol);

}  // namespace diagnose
