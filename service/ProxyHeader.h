// SPDX-License-Identifier: Apache-2.0
#pragma once
// The PROXY protocol header (versions 1 and 2) a load balancer puts in front
// of the client's bytes to say whom the connection is really from.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::service {

struct ProxyHeader {
  enum class State { incomplete, invalid, complete };
  State state = State::incomplete;
  std::size_t length = 0;  // bytes of the header, when complete
  // The client; empty for the balancer's own connections (LOCAL, UNKNOWN)
  // and for families other than TCP over IPv4 or IPv6, which then count
  // against the balancer's own caps.
  std::optional<boost::asio::ip::address> source;
};

// Reads a header from the start of `bytes`; `incomplete` asks for more.
ProxyHeader parseProxyHeader(std::string_view bytes);

}  // namespace quorvel::service
