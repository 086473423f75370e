// SPDX-License-Identifier: Apache-2.0
#include "ProxyHeader.h"

#include <array>
#include <cstdint>
#include <string>

namespace quorvel::service {

namespace {
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kV1MaxLength = 107;  // the longest line version 1 allows

using State = ProxyHeader::State;

ProxyHeader parseV1(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos)
    return {bytes.size() >= kV1MaxLength ? State::invalid : State::incomplete};
  if (end + 2 > kV1MaxLength) return {State::invalid};
  std::string_view line = bytes.substr(kV1Prefix.size(), end - kV1Prefix.size());
  std::size_t space = line.find(' ');
  std::string_view family = line.substr(0, space);
  if (family == "UNKNOWN") return {State::complete, end + 2};
  if ((family != "TCP4" && family != "TCP6") || space == std::string_view::npos)
    return {State::invalid};
  line.remove_prefix(space + 1);
  std::string_view source = line.substr(0, line.find(' '));
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(source), error);
  if (error || address.is_v4() != (family == "TCP4")) return {State::invalid};
  return {State::complete, end + 2, address};
}

ProxyHeader parseV2(std::string_view bytes) {
  if (bytes.size() < 16) return {State::incomplete};
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  unsigned version = byte(12) >> 4, command = byte(12) & 0x0F;
  std::size_t length = 16 + (static_cast<std::size_t>(byte(14)) << 8 | byte(15));
  if (version != 2 || command > 1) return {State::invalid};
  if (bytes.size() < length) return {State::incomplete};
  if (command == 0) return {State::complete, length};  // LOCAL: the balancer's own check
  unsigned family = byte(13) >> 4, transport = byte(13) & 0x0F;
  if (transport != 1) return {State::complete, length};  // not TCP: no client to name
  if (family == 1 && length >= 16 + 12) {
    std::array<unsigned char, 4> v4;
    for (std::size_t i = 0; i < v4.size(); ++i) v4[i] = byte(16 + i);
    return {State::complete, length, boost::asio::ip::address_v4(v4)};
  }
  if (family == 2 && length >= 16 + 36) {
    std::array<unsigned char, 16> v6;
    for (std::size_t i = 0; i < v6.size(); ++i) v6[i] = byte(16 + i);
    return {State::complete, length, boost::asio::ip::address_v6(v6)};
  }
  if (family == 1 || family == 2) return {State::invalid};  // too short for its addresses
  return {State::complete, length};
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
