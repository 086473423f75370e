// SPDX-License-Identifier: Apache-2.0
// libnatpmp finds the default gateway for its own requests; its handle says
// which one it found, and opening it sends nothing.
#include "diagnose/DefaultGateway.h"

#include <arpa/inet.h>
#include <natpmp.h>

#include <fstream>
#include <sstream>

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

// Linux lists its routes in /proc/net/route: "Iface Destination Gateway ...",
// the destination in hex; elsewhere the file is missing and nothing is found.
std::string defaultRouteInterface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string interfaceName, destination;
    if (fields >> interfaceName >> destination && destination == "00000000") return interfaceName;
  }
  return {};
}

}  // namespace diagnose
