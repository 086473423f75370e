// SPDX-License-Identifier: Apache-2.0
#pragma once
// Addresses as 16-byte keys, and the networks that group them: an IPv4
// address is keyed in its IPv4-mapped IPv6 form so both families share a table.

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <string>

namespace quorvel::service {

using AddressBytes = std::array<unsigned char, 16>;

struct AddressBytesHash {
  std::size_t operator()(const AddressBytes& key) const;
};

// An IPv4-mapped IPv6 address becomes the IPv4 address it carries.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

AddressBytes addressBytes(const boost::asio::ip::address& address);

// The network `address` belongs to: its first ipv4Prefix or ipv6Prefix bits.
AddressBytes networkBytes(const boost::asio::ip::address& address, unsigned ipv4Prefix,
                          unsigned ipv6Prefix);

struct IpNetwork {
  boost::asio::ip::address base;
  unsigned prefix = 0;  // in bits of base's own family
  bool contains(const boost::asio::ip::address& address) const;
};

// "ADDR/PREFIX" or a single address; raises std::invalid_argument.
IpNetwork parseIpNetwork(const std::string& text);

}  // namespace quorvel::service
