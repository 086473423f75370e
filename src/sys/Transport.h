// SPDX-License-Identifier: Apache-2.0
#pragma once
// UDP or TCP: what a port is checked, mapped or held for.

#include <cstdint>

namespace sys {

enum class Transport { Udp, Tcp };

// "UDP" or "TCP", as routers and people write it.
constexpr const char* transportName(Transport transport) {
  return transport == Transport::Tcp ? "TCP" : "UDP";
}

// The IP protocol number (IANA) that PCP requests and UPnP pinholes name.
constexpr std::uint8_t ipProtocolNumber(Transport transport) {
  return transport == Transport::Tcp ? 6 : 17;
}

}  // namespace sys
