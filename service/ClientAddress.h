// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which address a request came from when a trusted proxy forwards it, and
// which addresses a datagram may go to when a proxy names them.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "IpNetwork.h"

namespace quorvel::service {

// The one header the operator's proxy writes; any other is the client's own.
enum class ForwardingHeader { xForwardedFor, forwarded };

// The last address across all lines of the header (the one the proxy added);
// std::nullopt when that entry names no plain address.
std::optional<boost::asio::ip::address> forwardedClient(ForwardingHeader header,
                                                        const std::vector<std::string_view>& lines);

// Reachable on the internet and one host: no loopback, link-local, private,
// shared, unique-local, multicast, broadcast, unspecified, documentation or
// other special-purpose address.
bool isGlobalUnicast(const boost::asio::ip::address& address);

// Whether a datagram may go to `address`, whoever named it: the TCP peer, a
// load balancer's PROXY header or a trusted proxy's forwarding header.
enum class TargetVerdict {
  allowed,
  notPublic,  // not global unicast, and not in a network the operator allows
  hostOwn,    // one of this host's own addresses (loopback only if allowed)
};
TargetVerdict targetVerdict(const boost::asio::ip::address& address,
                            const std::vector<IpNetwork>& extraNetworks, bool hostsOwnAddress);

// Where a datagram may go: a global unicast address, or one in the networks
// the operator allows on top; never a group, broadcast or nobody.
bool isAllowedForwardedTarget(const boost::asio::ip::address& address,
                              const std::vector<IpNetwork>& extraNetworks);

}  // namespace quorvel::service
