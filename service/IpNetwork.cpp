// SPDX-License-Identifier: Apache-2.0
#include "IpNetwork.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace quorvel::service {

namespace {
AddressBytes masked(AddressBytes bytes, unsigned prefix) {
  for (unsigned i = 0; i < bytes.size(); ++i) {
    unsigned keep = prefix > i * 8 ? prefix - i * 8 : 0;
    // With prefix 20, byte 2 keeps 4 bits: the low byte of 0xFF00 >> 4 is 0xF0. Later bytes keep
    // none and become zero.
    if (keep < 8) bytes[i] &= static_cast<unsigned char>(0xFF00u >> keep);
  }
  return bytes;
}

// IPv4 prefixes count from the end of the mapped form's 96 fixed bits.
unsigned mappedPrefix(const boost::asio::ip::address& address, unsigned prefix) {
  return address.is_v4() ? 96 + prefix : prefix;
}
}  // namespace

std::size_t AddressBytesHash::operator()(const AddressBytes& key) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : key) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

boost::asio::ip::address unmapped(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

AddressBytes addressBytes(const boost::asio::ip::address& address) {
  auto plain = unmapped(address);
  return plain.is_v6() ? plain.to_v6().to_bytes()
                       : boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, plain.to_v4())
                             .to_bytes();
}

AddressBytes networkBytes(const boost::asio::ip::address& address, unsigned ipv4Prefix,
                          unsigned ipv6Prefix) {
  auto plain = unmapped(address);
  return masked(addressBytes(plain), mappedPrefix(plain, plain.is_v4() ? ipv4Prefix : ipv6Prefix));
}

bool IpNetwork::contains(const boost::asio::ip::address& address) const {
  auto plain = unmapped(address);
  // The families stay apart: ::/0 does not cover an IPv4 address.
  if (plain.is_v4() != base.is_v4()) return false;
  // Asked for every request a proxy forwards: compared in place, no copies.
  if (plain.is_v4()) {
    // Shifting a 32-bit value by 32 is undefined, so /0 is answered first.
    if (prefix == 0) return true;
    unsigned shift = 32 - std::min(prefix, 32u);
    return (plain.to_v4().to_uint() >> shift) == (base.to_v4().to_uint() >> shift);
  }
  auto bytes = plain.to_v6().to_bytes();
  auto baseBytes = base.to_v6().to_bytes();
  unsigned bits = std::min(prefix, 128u);
  unsigned whole = bits / 8;
  if (!std::equal(bytes.begin(), bytes.begin() + whole, baseBytes.begin())) return false;
  // For /128 this return also prevents a read of bytes[16], past the end.
  if (bits % 8 == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF00u >> (bits % 8));
  return (bytes[whole] & mask) == (baseBytes[whole] & mask);
}

IpNetwork parseIpNetwork(const std::string& text) {
  std::size_t slash = text.find('/');
  boost::system::error_code error;
  auto base = unmapped(boost::asio::ip::make_address(text.substr(0, slash), error));
  if (error) throw std::invalid_argument("not an IP network: " + text);
  // Taken after unmapping, so a mapped base accepts at most 32.
  unsigned limit = base.is_v4() ? 32 : 128;
  unsigned prefix = limit;
  if (slash != std::string::npos) {
    std::string digits = text.substr(slash + 1);
    auto [end, parseError] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The end check refuses trailing text, such as "24x".
    if (digits.empty() || parseError != std::errc{} || end != digits.data() + digits.size() ||
        prefix > limit)
      throw std::invalid_argument("not an IP network: " + text);
  }
  return {base, prefix};
}

}  // namespace quorvel::service
