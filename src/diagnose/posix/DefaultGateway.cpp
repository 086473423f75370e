// SPDX-License-Identifier: Apache-2.0
// libnatpmp finds the default gateway for its own requests; its handle says
// which one it found, and opening it sends nothing.
#include "diagnose/DefaultGateway.h"

#include <arpa/inet.h>
#include <natpmp.h>

namespace diagnose {

std::string defaultGatewayAddress() {
  natpmp_t handle{};
  if (initnatpmp(&handle, 0, 0) < 0) return {};
  in_addr gateway{};
  gateway.s_addr = handle.gateway;
  closenatpmp(&handle);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &gateway, text, sizeof text);
  return text;
}

}  // namespace diagnose
