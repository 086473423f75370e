// SPDX-License-Identifier: Apache-2.0
#include "net/AddressText.h"

#include <cstdio>

std::string addressText(const sys::IpAddress& address) {
  char text[48];
  const auto& b = address.bytes;
  if (address.family == sys::AddressFamily::IPv4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  } else {
    unsigned g[8];
    for (std::size_t i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
    std::snprintf(text, sizeof text, "%X:%X:%X:%X:%X:%X:%X:%X", g[0], g[1], g[2], g[3], g[4], g[5],
                  g[6], g[7]);
  }
  return text;
}
