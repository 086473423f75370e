// SPDX-License-Identifier: Apache-2.0
#include "ProxyHeader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::service {

namespace {
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kV1MaxLength = 107;  // the longest line version 1 allows

using State = ProxyHeader::State;

// One field of a version 1 line: an address of the family, or a port.
std::optional<boost::asio::ip::address> v1Address(std::string_view text, bool v4) {
  if (text.empty() || text.size() > 45) return std::nullopt;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!(v4 ? digit || c == '.' : hex || c == ':' || c == '.')) return std::nullopt;
  }
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error || address.is_v4() != v4) return std::nullopt;
  return address;
}

bool v1Port(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n", each field separated by one space and
// nothing else on the line; or "PROXY UNKNOWN", which may carry printable
// text the receiver ignores.
ProxyHeader parseV1(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos)
    return {bytes.size() >= kV1MaxLength ? State::invalid : State::incomplete};
  if (end + 2 > kV1MaxLength) return {State::invalid};
  std::string_view line = bytes.substr(kV1Prefix.size(), end - kV1Prefix.size());
  constexpr std::string_view kUnknown = "UNKNOWN";
  if (line.substr(0, kUnknown.size()) == kUnknown) {
    std::string_view rest = line.substr(kUnknown.size());
    if (!rest.empty() && rest.front() != ' ') return {State::invalid};
    for (char c : rest)
      if (c < 0x20 || c > 0x7E) return {State::invalid};
    return {State::complete, end + 2};
  }
  std::string_view fields[5];
  for (std::size_t i = 0; i < 5; ++i) {
    std::size_t space = line.find(' ');
    if ((space == std::string_view::npos) != (i == 4)) return {State::invalid};
    fields[i] = line.substr(0, space);
    if (fields[i].empty()) return {State::invalid};
    line.remove_prefix(i == 4 ? line.size() : space + 1);
  }
  if (fields[0] != "TCP4" && fields[0] != "TCP6") return {State::invalid};
  bool v4 = fields[0] == "TCP4";
  auto source = v1Address(fields[1], v4);
  if (!source || !v1Address(fields[2], v4) || !v1Port(fields[3]) || !v1Port(fields[4]))
    return {State::invalid};
  return {State::complete, end + 2, source};
}

ProxyHeader parseV2(std::string_view bytes) {
  if (bytes.size() < 16) return {State::incomplete};
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  unsigned version = byte(12) >> 4, command = byte(12) & 0x0F;
  unsigned family = byte(13) >> 4, transport = byte(13) & 0x0F;
  std::size_t length = 16 + (static_cast<std::size_t>(byte(14)) << 8 | byte(15));
  // Families UNSPEC, INET, INET6, UNIX; transports UNSPEC, STREAM, DGRAM.
  if (version != 2 || command > 1 || family > 3 || transport > 2) return {State::invalid};
  // Each family's addresses must fit in the length it gives.
  constexpr std::size_t kAddressBytes[] = {0, 12, 36, 216};
  if (command == 1 && length < 16 + kAddressBytes[family]) return {State::invalid};
  if (bytes.size() < length) return {State::incomplete};
  // LOCAL (the balancer's own connection), or no TCP client to name: the
  // connection is the balancer's, and counts against it.
  if (command == 0 || transport != 1 || (family != 1 && family != 2))
    return {State::complete, length};
  if (family == 1) {
    std::array<unsigned char, 4> v4;
    for (std::size_t i = 0; i < v4.size(); ++i) v4[i] = byte(16 + i);
    return {State::complete, length, boost::asio::ip::address_v4(v4)};
  }
  std::array<unsigned char, 16> v6;
  for (std::size_t i = 0; i < v6.size(); ++i) v6[i] = byte(16 + i);
  return {State::complete, length, boost::asio::ip::address_v6(v6)};
}
}  // namespace

ProxyHeader parseProxyHeader(std::string_view bytes) {
  std::size_t known = std::min(bytes.size(), kV2Signature.size());
  if (bytes.substr(0, known) == kV2Signature.substr(0, known))
    return known < kV2Signature.size() ? ProxyHeader{State::incomplete} : parseV2(bytes);
  known = std::min(bytes.size(), kV1Prefix.size());
  if (bytes.substr(0, known) == kV1Prefix.substr(0, known))
    return known < kV1Prefix.size() ? ProxyHeader{State::incomplete} : parseV1(bytes);
  return {State::invalid};
}

}  // namespace quorvel::service
