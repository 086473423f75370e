// SPDX-License-Identifier: Apache-2.0
#pragma once
// The listeners: clients, clients behind a PROXY-protocol load balancer, and
// health and metrics. Admits each connection through the connection table.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ServiceOptions.h"
#include "ServiceState.h"

namespace quorvel::service {

class Server {
 public:
  Server(boost::asio::io_context& io, ServiceOptions options, int logFd);
  // Binds every listen address; raises boost::system::system_error.
  void start();
  // Closes the listeners and every connection; io.run() returns soon after.
  void stop();

 private:
  enum class ListenerKind { clients, proxiedClients, metrics };
  struct Listener {
    boost::asio::ip::tcp::acceptor acceptor;
    ListenerKind kind;
    boost::asio::steady_timer pause;  // after a failed accept
  };
  void waitForSignal();
  void listen(const boost::asio::ip::tcp::endpoint& endpoint, ListenerKind kind);
  void accept(Listener& listener);
  void admit(Listener& listener, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  std::shared_ptr<ServiceState> state_;
  boost::asio::signal_set signals_;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace quorvel::service
