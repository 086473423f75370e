// SPDX-License-Identifier: Apache-2.0
#include "diagnose/AddressRange.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace diagnose {

namespace {

std::optional<std::uint32_t> parseIPv4(const std::string& text) {
  std::uint32_t value = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    unsigned octet = 0;
    auto [next, error] = std::from_chars(at, end, octet);
    // The digit limit also refuses "0001", whose value alone would pass. Leading zeros within
    // three digits are read as decimal, so "010" is 10.
    if (error != std::errc() || next == at || next - at > 3 || octet > 255) return std::nullopt;
    value = value << 8 | octet;
    at = next;
  }
  if (at != end) return std::nullopt;
  return value;
}

// The bits of network past prefix must be zero, or the masked comparison could never match. The
// prefix must be 1 to 32, as a 32-bit shift by 32 is undefined.
struct Block {
  std::uint32_t network;
  int prefix;
  AddressRange range;
};

// The parameters are unsigned because 240 << 24 does not fit a 32-bit int.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// The special-purpose blocks a home router's external address can fall into.
constexpr std::array kBlocks{
    Block{ip(10, 0, 0, 0), 8, AddressRange::Private},
    Block{ip(172, 16, 0, 0), 12, AddressRange::Private},
    Block{ip(192, 168, 0, 0), 16, AddressRange::Private},
    Block{ip(100, 64, 0, 0), 10, AddressRange::SharedCarrierGrade},
    Block{ip(0, 0, 0, 0), 8, AddressRange::OtherReserved},
    Block{ip(127, 0, 0, 0), 8, AddressRange::OtherReserved},
    Block{ip(169, 254, 0, 0), 16, AddressRange::OtherReserved},
    // Before the /24 that holds it: the first block that matches counts.
    Block{ip(192, 0, 0, 0), 29, AddressRange::DsLite},
    Block{ip(192, 0, 0, 0), 24, AddressRange::OtherReserved},
    Block{ip(192, 0, 2, 0), 24, AddressRange::OtherReserved},
    Block{ip(198, 18, 0, 0), 15, AddressRange::OtherReserved},
    Block{ip(198, 51, 100, 0), 24, AddressRange::OtherReserved},
    Block{ip(203, 0, 113, 0), 24, AddressRange::OtherReserved},
    Block{ip(224, 0, 0, 0), 4, AddressRange::OtherReserved},
    Block{ip(240, 0, 0, 0), 4, AddressRange::OtherReserved},
};

}  // namespace

AddressRange classifyAddress(const std::string& address) {
  auto value = parseIPv4(address);
  if (!value) return AddressRange::NotIPv4;
  for (const Block& block : kBlocks) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
    if ((*value & mask) == block.network) return block.range;
  }
  return AddressRange::Public;
}

// False also covers text that is not IPv4, so it does not by itself mean a private address.
bool isPublic(const std::string& address) {
  return classifyAddress(address) == AddressRange::Public;
}

const char* describeRange(AddressRange range) {
  switch (range) {
    case AddressRange::Public:
      return "public";
    case AddressRange::Private:
      return "private";
    case AddressRange::SharedCarrierGrade:
      return "carrier-grade NAT (100.64.0.0/10)";
    case AddressRange::DsLite:
      return "DS-Lite (192.0.0.0/29)";
    case AddressRange::OtherReserved:
      return "reserved";
    case AddressRange::NotIPv4:
      break;
  }
  return "not IPv4";
}

}  // namespace diagnose
