// SPDX-License-Identifier: Apache-2.0
#pragma once
// The listeners: clients, clients behind a PROXY-protocol load balancer, and
// health and metrics. Admits each connection through the connection table.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ServiceOptions.h"
#include "ServiceState.h"
#include "StunEndpoint.h"

namespace quorvel::service {

class Server {
 public:
  Server(boost::asio::io_context& io, ServiceOptions options, int logFd);
  // Binds every listen address; raises boost::system::system_error.
  void start();
  // Stops accepting, answers the requests under way and closes the
  // connections as they finish (every one after kStopGrace); io.run()
  // returns soon after.
  void stop();

  // How long a stop waits for requests under way, and for a connection that
  // has sent nothing yet to send its first bytes.
  static constexpr std::chrono::seconds kStopGrace{5};
  static constexpr std::chrono::seconds kFirstBytesGrace{1};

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
  // Admits what the kernel has accepted already: those clients have sent their requests.
  void acceptQueued(Listener& listener);
  void waitForConnectionsToEnd(std::chrono::steady_clock::time_point stopped);
  void finishStop();

  boost::asio::io_context& io_;
  std::shared_ptr<ServiceState> state_;
  boost::asio::signal_set signals_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  StunEndpoint stun_;
  boost::asio::steady_timer stopCheck_;
  bool silentClosed_ = false;
};

}  // namespace quorvel::service
