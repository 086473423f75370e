// SPDX-License-Identifier: Apache-2.0
#pragma once
// Plain address types shared by every socket backend.

#include <array>
#include <cstdint>
#include <string>

namespace sys {

enum class AddressFamily { IPv4, IPv6 };

// An address of either family in network byte order; IPv4 uses the first
// four bytes.
struct IpAddress {
  AddressFamily family = AddressFamily::IPv4;
  std::array<std::uint8_t, 16> bytes{};
  // IPv6 link-local addresses: the interface they belong to (0: none).
  std::uint32_t scopeId = 0;

  static IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.bytes = {a, b, c, d};
    return address;
  }
  static IpAddress loopback(AddressFamily family) {
    IpAddress address;
    address.family = family;
    if (family == AddressFamily::IPv4)
      address.bytes = {127, 0, 0, 1};
    else
      address.bytes[15] = 1;
    return address;
  }
};

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
};

// Error numbers travel in the Windows socket numbering (10013 for a refused
// access, 10061 for a refused connection, 11001 for an unknown host) on every
// platform, so that messages read the same everywhere. 0 means success.
using SocketErrorCode = int;
constexpr SocketErrorCode kNoError = 0;

}  // namespace sys
