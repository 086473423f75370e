// SPDX-License-Identifier: Apache-2.0
#include "ServiceState.h"

#include <algorithm>

namespace quorvel::service {

// Builds what all connections share and tells which peers count as proxies. Members are built in
// the order the struct declares them, so options must stay first: the parameter is moved into it,
// and the others read their limits from the member, not from the moved-from parameter. For the
// same reason answerPolicy must stay below options, hostAddresses and rateLimiter, which it is
// built from.
ServiceState::ServiceState(boost::asio::io_context& io, ServiceOptions serviceOptions, int logFd)
    : options(std::move(serviceOptions)),
      log(io, logFd),
      rateLimiter(options.ratePerMinute, options.burst, options.ipv6Prefix, options.rateTableSize,
                  options.ipv4Prefix),
      datagrams(io, options.udpSocketsPerFamily),
      connections({options.maxConnections, options.maxConnectionsPerAddress,
                   options.maxConnectionsPerNetwork, options.maxConnectionsPer56,
                   options.maxConnectionsPer48, options.ipv4Prefix, options.ipv6Prefix}),
      // In the order of DeadlineSweep::Limit.
      deadlines(io, {options.firstRequestTimeout, options.requestTimeout, options.idleTimeout,
                     options.writeTimeout}),
      pipelineTurns(io),
      answerPolicy(options, hostAddresses, rateLimiter) {}

bool ServiceState::isTrustedProxy(const boost::asio::ip::address& peer) const {
  return std::find(options.trustedProxies.begin(), options.trustedProxies.end(), unmapped(peer)) !=
         options.trustedProxies.end();
}

}  // namespace quorvel::service

namespace quorvel::service {

// One matching network is enough; with no --proxy-from the result is false.
bool ServiceState::isProxySource(const boost::asio::ip::address& peer) const {
  return std::any_of(options.proxyFrom.begin(), options.proxyFrom.end(),
                     [&](const IpNetwork& network) { return network.contains(peer); });
}

}  // namespace quorvel::service
