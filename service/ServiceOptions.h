#pragma once
// The test service's command line.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::service {

struct ServiceOptions {
  std::vector<boost::asio::ip::tcp::endpoint> listen;
  std::vector<boost::asio::ip::address> trustedProxies;
  double ratePerMinute = 10;  // datagrams one address may ask for
  double burst = 5;
  std::size_t maxConnections = 1000;
  std::size_t maxConnectionsPerAddress = 32;
  std::size_t maxHeaderBytes = 8192;
  std::chrono::milliseconds requestTimeout{10000};  // from the first byte to the full request
  std::chrono::milliseconds idleTimeout{15000};     // keep-alive wait for the next request
  bool help = false;
  bool version = false;
};

// Raises std::invalid_argument with a message for the user.
ServiceOptions parseServiceOptions(int argc, char** argv);
std::string serviceUsage();
// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (any address); raises std::invalid_argument.
boost::asio::ip::tcp::endpoint parseListenAddress(const std::string& text);

}  // namespace quorvel::service
