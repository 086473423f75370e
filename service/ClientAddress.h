#pragma once
// Which address a request came from: the peer, or, for a trusted proxy, the
// address the proxy names in X-Forwarded-For or Forwarded.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::service {

// An IPv4-mapped IPv6 address becomes the IPv4 address it carries.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

struct ForwardingHeaders {
  std::optional<std::string_view> xForwardedFor;
  std::optional<std::string_view> forwarded;
};

// std::nullopt when a trusted proxy sent a forwarding header that names no
// usable address, or a multicast, broadcast or unspecified one. The last entry counts: it is the
// one our proxy added.
std::optional<boost::asio::ip::address> clientAddress(
    const boost::asio::ip::address& peer, const ForwardingHeaders& headers,
    const std::vector<boost::asio::ip::address>& trustedProxies);

}  // namespace quorvel::service
