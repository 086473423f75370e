// SPDX-License-Identifier: Apache-2.0
#include "net/AddressText.h"

#include <cstdio>

// Writes an address in two forms: a fixed one with all eight IPv6 groups, and a canonical one that
// shortens zeros. IPv4 looks the same in both, as the canonical form hands it over to the fixed
// one. IPv6 groups are built from byte pairs, high byte first, so 0x20 and 0x01 give 2001.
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

std::string canonicalAddressText(const sys::IpAddress& address) {
  if (address.family == sys::AddressFamily::IPv4) return addressText(address);
  unsigned groups[8];
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = (unsigned{address.bytes[2 * i]} << 8) | address.bytes[2 * i + 1];
  // The longest run of zero groups, the first of equal ones; one alone stays.
  std::size_t bestStart = 8, bestLength = 1;
  // Only a strictly longer run replaces the best, and the best starts at length 1.
  // 2001:db8:0:0:1:0:0:1 therefore becomes 2001:db8::1:0:0:1.
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - start > bestLength) {
      bestStart = start;
      bestLength = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string text;
  char group[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own increment skips the last group of the run.
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}
