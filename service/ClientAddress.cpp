// SPDX-License-Identifier: Apache-2.0
#include "ClientAddress.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quorvel::service {

namespace {
// Picks the client's address out of a forwarding header and judges whether an address may be a
// datagram's target. The two halves share no state: forwardedClient() narrows the header to its
// last entry and parses that to an address or std::nullopt, while targetVerdict() weighs an
// address through isAllowedForwardedTarget() and isGlobalUnicast(). Addresses pass through
// unmapped() before they are returned or compared, so both halves work on the same form.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view lastListEntry(std::string_view list) {
  std::size_t comma = list.rfind(',');
  return trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

std::optional<boost::asio::ip::address> parseAddress(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  // Forwarded writes IPv6 in brackets, possibly with a port after them.
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The bracket opens at 0, so close is at least 1 and the length cannot wrap.
    // "[2001:db8::1]:443" has close at 12 and keeps the 11 characters between the brackets.
    text = text.substr(1, close - 1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    text = text.substr(0, text.find(':'));  // IPv4 with a port
  }
  // A zone names an interface of the proxy's host, never a client.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return unmapped(address);
}

std::optional<boost::asio::ip::address> fromForwardedElement(std::string_view element) {
  while (!element.empty()) {
    std::size_t semicolon = element.find(';');
    std::string_view pair = trim(element.substr(0, semicolon));
    if (pair.size() > 4) {
      std::string name(pair.substr(0, 4));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (name == "for=") return parseAddress(pair.substr(4));
    }
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

struct V4Block {
  std::uint32_t network;
  unsigned prefix;
};
// Values are in host order, as to_uint() gives them. A prefix must stay between 1 and 32, because
// isGlobalUnicast() shifts by 32 minus the prefix, and a shift by 32 is undefined.
constexpr V4Block kSpecialV4[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
    {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
    {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
};
}  // namespace

std::optional<boost::asio::ip::address> forwardedClient(
    ForwardingHeader header, const std::vector<std::string_view>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string_view last = lastListEntry(lines.back());
  return header == ForwardingHeader::forwarded ? fromForwardedElement(last) : parseAddress(last);
}

bool isGlobalUnicast(const boost::asio::ip::address& address) {
  auto plain = unmapped(address);
  if (plain.is_v4()) {
    std::uint32_t value = plain.to_v4().to_uint();
    return std::none_of(std::begin(kSpecialV4), std::end(kSpecialV4), [&](const V4Block& block) {
      return (value >> (32 - block.prefix)) == (block.network >> (32 - block.prefix));
    });
  }
  auto v6 = plain.to_v6();
  if (v6.scope_id() != 0) return false;
  auto bytes = v6.to_bytes();
  // Only 2000::/3 is global unicast; inside it, the IETF's special block
  // (Teredo, benchmarking, ORCHID), documentation and 6to4 are refused.
  if ((bytes[0] & 0xE0) != 0x20) return false;
  auto prefix16 = static_cast<unsigned>(bytes[0] << 8 | bytes[1]);
  auto next16 = static_cast<unsigned>(bytes[2] << 8 | bytes[3]);
  // A second group below 0x0200 has its top 7 bits clear, which with the first 16 bits makes the
  // /23.
  if (prefix16 == 0x2001 && next16 < 0x0200) return false;   // 2001::/23
  if (prefix16 == 0x2001 && next16 == 0x0DB8) return false;  // 2001:db8::/32
  if (prefix16 == 0x2002) return false;                      // 2002::/16
  if (prefix16 == 0x3FFF && next16 < 0x1000) return false;   // 3fff::/20
  return true;
}

bool isAllowedForwardedTarget(const boost::asio::ip::address& address,
                              const std::vector<IpNetwork>& extraNetworks) {
  auto plain = unmapped(address);
  if (plain.is_unspecified() || plain.is_multicast() ||
      (plain.is_v4() && plain.to_v4() == boost::asio::ip::address_v4::broadcast()))
    return false;  // never, whatever the operator allows
  if (isGlobalUnicast(plain)) return true;
  return std::any_of(extraNetworks.begin(), extraNetworks.end(),
                     [&](const IpNetwork& network) { return network.contains(plain); });
}

// The host's own address is tested first, so apart from loopback it stays hostOwn even inside a
// network the operator allows.
TargetVerdict targetVerdict(const boost::asio::ip::address& address,
                            const std::vector<IpNetwork>& extraNetworks, bool hostsOwnAddress) {
  auto plain = unmapped(address);
  // Loopback is the host's own too; only an operator's explicit network
  // (a test on one machine) makes it a target.
  if (hostsOwnAddress && !plain.is_loopback()) return TargetVerdict::hostOwn;
  return isAllowedForwardedTarget(plain, extraNetworks) ? TargetVerdict::allowed
                                                        : TargetVerdict::notPublic;
}

}  // namespace quorvel::service
