// SPDX-License-Identifier: Apache-2.0
#pragma once
// The test service's command line.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ClientAddress.h"
#include "IpNetwork.h"

namespace quorvel::service {

struct ServiceOptions {
  std::vector<boost::asio::ip::tcp::endpoint> listen;
  // Listeners where every connection starts with a PROXY protocol header.
  std::vector<boost::asio::ip::tcp::endpoint> listenProxy;
  // Health and metrics, one listener each; empty when switched off.
  std::vector<boost::asio::ip::tcp::endpoint> metricsListen{
      boost::asio::ip::tcp::endpoint{boost::asio::ip::address_v4::loopback(), 9814}};
  // The load balancers whose PROXY headers are believed: required with listenProxy.
  std::vector<IpNetwork> proxyFrom;
  std::vector<boost::asio::ip::address> trustedProxies;
  ForwardingHeader forwardingHeader = ForwardingHeader::xForwardedFor;
  // Besides global unicast addresses, where a datagram may go: a lab, or
  // loopback in the tests. Never a group, and never one of the host's own
  // addresses other than loopback.
  std::vector<IpNetwork> allowedNetworks;
  // STUN: off unless given. With an other address of a family, the
  // listen addresses of that family are specific ones, and each also
  // listens on the next port and on the other address.
  std::vector<boost::asio::ip::udp::endpoint> stunListen;
  std::vector<boost::asio::ip::address> stunOther;
  // STUN answers that spend as much of a client's rate as one datagram.
  unsigned stunAnswersPerDatagram = 8;
  double ratePerMinute = 10;  // datagrams one client may ask for
  double burst = 5;
  // The ports a client may check as one range, one request each: stated to
  // clients, who keep to it; the rate limit holds each request as ever.
  unsigned rangePorts = 16;
  std::size_t rateTableSize = 100000;
  std::size_t maxConnections = 1000;
  std::size_t maxConnectionsPerAddress = 32;
  std::size_t maxConnectionsPerNetwork = 64;  // per IPv4 /24 or IPv6 /64
  std::size_t maxConnectionsPer56 = 128;      // IPv6 /56, a home or small site
  std::size_t maxConnectionsPer48 = 256;      // IPv6 /48, a site
  unsigned ipv4Prefix = 24;                   // one client network, for the connection caps
  unsigned ipv6Prefix = 64;                   // one client network, for the caps and the rate limit
  std::size_t maxHeaderBytes = 8192;
  std::size_t maxRequestsPerConnection = 1000;
  // Reply bytes the kernel holds unsent because the client does not read.
  std::size_t maxUnsentBytes = 8192;
  std::size_t udpSocketsPerFamily = 16;                 // datagrams leave from these ports in turn
  std::chrono::milliseconds firstRequestTimeout{5000};  // from accepting to the full first request
  std::chrono::milliseconds requestTimeout{10000};      // from the first byte to the full request
  std::chrono::milliseconds idleTimeout{15000};         // keep-alive wait for the next request
  std::chrono::milliseconds writeTimeout{5000};         // for the client to take a reply
  bool help = false;
  bool version = false;
};

// Raises std::invalid_argument with a message for the user.
ServiceOptions parseServiceOptions(int argc, char** argv);
std::string serviceUsage();
// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (any address); raises std::invalid_argument.
boost::asio::ip::tcp::endpoint parseListenAddress(const std::string& text);
// The same, or an address alone for the STUN port 3478.
boost::asio::ip::udp::endpoint parseStunAddress(const std::string& text);
inline constexpr unsigned short kStunPort = 3478;

}  // namespace quorvel::service
