#include "ClientAddress.h"

#include <algorithm>
#include <string>

namespace quorvel::service {

namespace {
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
    text = text.substr(1, close - 1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    text = text.substr(0, text.find(':'));  // IPv4 with a port
  }
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return unmapped(address);
}

std::optional<boost::asio::ip::address> fromForwarded(std::string_view value) {
  std::string_view element = lastListEntry(value);
  while (!element.empty()) {
    std::size_t semicolon = element.find(';');
    std::string_view pair = trim(element.substr(0, semicolon));
    if (pair.size() > 4 &&
        (pair.substr(0, 4) == "for=" || pair.substr(0, 4) == "For=" || pair.substr(0, 4) == "FOR="))
      return parseAddress(pair.substr(4));
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}
}  // namespace

boost::asio::ip::address unmapped(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

namespace {
// A requester is one host: never a group, a broadcast or nobody.
std::optional<boost::asio::ip::address> singleHost(
    std::optional<boost::asio::ip::address> address) {
  if (!address || address->is_unspecified() || address->is_multicast() ||
      (address->is_v4() && address->to_v4() == boost::asio::ip::address_v4::broadcast()))
    return std::nullopt;
  return address;
}
}  // namespace

std::optional<boost::asio::ip::address> clientAddress(
    const boost::asio::ip::address& peer, const ForwardingHeaders& headers,
    const std::vector<boost::asio::ip::address>& trustedProxies) {
  auto direct = unmapped(peer);
  bool trusted =
      std::find(trustedProxies.begin(), trustedProxies.end(), direct) != trustedProxies.end();
  if (!trusted) return direct;  // anyone can write these headers
  if (headers.forwarded) return singleHost(fromForwarded(*headers.forwarded));
  if (headers.xForwardedFor) return singleHost(parseAddress(lastListEntry(*headers.xForwardedFor)));
  return direct;
}

}  // namespace quorvel::service
