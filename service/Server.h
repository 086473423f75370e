#pragma once
// Acceptors, connection accounting, and what every session shares.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DatagramSender.h"
#include "RateLimiter.h"
#include "ServiceOptions.h"

namespace quorvel::service {

class Server {
 public:
  Server(boost::asio::io_context& io, ServiceOptions options);
  // Binds every listen address; raises boost::system::system_error.
  void start();

  const ServiceOptions& options() const { return options_; }
  RateLimiter& rateLimiter() { return rateLimiter_; }
  DatagramSender& datagrams() { return datagrams_; }
  void sessionEnded(const boost::asio::ip::address& peer);
  void log(const std::string& line);

 private:
  void accept(boost::asio::ip::tcp::acceptor& acceptor);
  void stop();

  boost::asio::io_context& io_;
  ServiceOptions options_;
  RateLimiter rateLimiter_;
  DatagramSender datagrams_;
  boost::asio::signal_set signals_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::size_t connections_ = 0;
  std::unordered_map<std::string, std::size_t> connectionsPerAddress_;
};

}  // namespace quorvel::service
