// SPDX-License-Identifier: Apache-2.0
#include "Server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <stdexcept>

#include "HttpSession.h"
#include "IpNetwork.h"
#include "MetricsSession.h"

namespace quorvel::service {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Requests and replies are a few hundred bytes. Small kernel buffers keep a
// client that sends without reading from pinning megabytes of kernel memory;
// accepted connections inherit them from the listener.
constexpr int kSocketBufferBytes = 16 * 1024;

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto& address = endpoint.address();
  return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
         std::to_string(endpoint.port());
}

const char* refusalReason(ConnectionTable::Admission admission) {
  switch (admission) {
    case ConnectionTable::Admission::tooManyFromAddress:
      return "too many connections from this address";
    case ConnectionTable::Admission::tooManyFromNetwork:
      return "too many connections from this network";
    default:
      return "all connections busy";
  }
}
}  // namespace

Server::Server(asio::io_context& io, ServiceOptions options, int logFd)
    : io_(io),
      state_(std::make_shared<ServiceState>(io, std::move(options), logFd)),
      signals_(io, SIGINT, SIGTERM, SIGHUP),
      stun_(io, *state_),
      stopCheck_(io) {}

void Server::start() {
  for (bool v6 : {false, true})
    if (auto error = state_->datagrams.openError(v6))
      state_->log.line(std::string("no UDP socket for ") + (v6 ? "IPv6" : "IPv4") + ": " +
                       error.message());
  if (state_->hostAddresses.size() == 0)
    state_->log.line(
        "cannot list this host's addresses (getifaddrs and the routing table need netlink): only "
        "loopback and special addresses are known not to be targets");
  for (const auto& endpoint : state_->options.listen) listen(endpoint, ListenerKind::clients);
  for (const auto& endpoint : state_->options.listenProxy)
    listen(endpoint, ListenerKind::proxiedClients);
  for (const auto& endpoint : state_->options.metricsListen)
    listen(endpoint, ListenerKind::metrics);
  stun_.start();
  waitForSignal();
}

void Server::waitForSignal() {
  signals_.async_wait([this](boost::system::error_code error, int signal) {
    if (error) return;
    if (signal != SIGHUP) return stop();
    // Nothing to reload or reopen: the options are the command line and the
    // log is stderr. A hang-up must not end the service, which systemd would
    // count as a clean exit and not restart.
    state_->log.line("SIGHUP: ignored (nothing to reload; the log is stderr)");
    waitForSignal();
  });
}

void Server::listen(const tcp::endpoint& endpoint, ListenerKind kind) {
  auto listener =
      std::make_unique<Listener>(Listener{tcp::acceptor(io_), kind, asio::steady_timer(io_)});
  auto& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  // [::]:80 and 0.0.0.0:80 are listened on side by side.
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true));
  if (kind != ListenerKind::metrics) {
    acceptor.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes));
    acceptor.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes));
  }
  boost::system::error_code failure;
  acceptor.bind(endpoint, failure);
  if (failure) {
    std::string message = "cannot listen on " + endpointText(endpoint) + ": " + failure.message();
    // Ports below 1024 need root or CAP_NET_BIND_SERVICE (the unit grants it).
    if (failure == asio::error::access_denied && endpoint.port() < 1024)
      message += " (a port below 1024 needs root or CAP_NET_BIND_SERVICE; --listen picks another)";
    throw std::runtime_error(message);
  }
  acceptor.listen(asio::socket_base::max_listen_connections);
  std::string where = endpointText(acceptor.local_endpoint());
  if (kind == ListenerKind::metrics)
    state_->log.line("health and metrics on " + where);
  else
    state_->log.line("listening on " + where +
                     (kind == ListenerKind::proxiedClients ? " (PROXY protocol)" : ""));
  accept(*listener);
  listeners_.push_back(std::move(listener));
}

void Server::accept(Listener& listener) {
  listener.acceptor.async_accept(
      [this, &listener](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (state_->stopping) {
          // Accepted before the listener closed: in flight like the rest.
          if (!error) admit(listener, std::move(socket));
          return;
        }
        if (error) {
          // Out of descriptors or memory: accepting again at once would only spin.
          state_->log.refusal("accept", "accept failed: " + error.message());
          auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
          pause->async_wait([this, &listener, pause](boost::system::error_code waitError) {
            if (!waitError) accept(listener);
          });
          return;
        }
        admit(listener, std::move(socket));
        accept(listener);
      });
}

void Server::admit(Listener& listener, tcp::socket socket) {
  if (listener.kind == ListenerKind::metrics)
    return std::make_shared<MetricsSession>(std::move(socket), state_)->start();
  boost::system::error_code error;
  auto peer = unmapped(socket.remote_endpoint(error).address());
  if (error) return;  // gone already
  bool proxied = listener.kind == ListenerKind::proxiedClients;
  if (proxied && !state_->isProxySource(peer)) {
    // Its PROXY header would name any address it liked: closed unread.
    ++state_->metrics.connectionsRefused;
    state_->log.refusal("proxy source",
                        peer.to_string() + " - refused: not a balancer named by --proxy-from");
    socket.close(error);
    return;
  }
  // Proxies and balancers carry many clients on their connections.
  bool exempt = proxied || state_->isTrustedProxy(peer);
  auto admission = state_->connections.admit(peer, exempt);
  if (admission != ConnectionTable::Admission::admitted) {
    ++state_->metrics.connectionsRefused;
    state_->log.refusal("connections",
                        peer.to_string() + " - refused: " + refusalReason(admission));
    socket.close(error);
    return;
  }
  ++state_->metrics.connectionsAccepted;
  std::make_shared<HttpSession>(std::move(socket), peer, proxied, exempt, state_)->start();
}

void Server::stop() {
  if (state_->stopping) return;
  state_->stopping = true;
  auto stopped = std::chrono::steady_clock::now();
  boost::system::error_code ignored;
  signals_.cancel(ignored);
  stun_.stop();
  for (auto& listener : listeners_) {
    if (listener->kind != ListenerKind::metrics) acceptQueued(*listener);
    listener->acceptor.close(ignored);
    listener->pause.cancel();
  }
  state_->connections.closeIdle(false);
  waitForConnectionsToEnd(stopped);
}

void Server::acceptQueued(Listener& listener) {
  boost::system::error_code error;
  listener.acceptor.non_blocking(true, error);
  while (!error) {
    tcp::socket socket(io_);
    listener.acceptor.accept(socket, error);
    if (!error) admit(listener, std::move(socket));
  }
}

void Server::waitForConnectionsToEnd(std::chrono::steady_clock::time_point stopped) {
  auto waited = std::chrono::steady_clock::now() - stopped;
  if (!silentClosed_ && waited >= kFirstBytesGrace) {
    silentClosed_ = true;
    state_->connections.closeIdle(true);
  }
  if (state_->connections.open() == 0 || waited >= kStopGrace) return finishStop();
  // Sessions leave the table as their last handler ends; a short poll is
  // simpler than a hook in every one of them.
  stopCheck_.expires_after(std::chrono::milliseconds(10));
  stopCheck_.async_wait([this, stopped](boost::system::error_code error) {
    if (!error) waitForConnectionsToEnd(stopped);
  });
}

void Server::finishStop() {
  state_->pipelineTurns.clear();
  state_->datagrams.clear();
  state_->connections.evictAll();
  // The counters die with the process: the log keeps them.
  state_->log.lineAlways("final counts: " + state_->metrics.summary());
  // The log's last lines reach the reader before the process ends, unless it
  // does not read within a second. The closed connections' handlers run
  // meanwhile; any handler still pending then is destroyed with the
  // io_context, and the sessions it holds keep the shared state alive until then.
  state_->log.drain("stopping", std::chrono::seconds(1),
                    [this] { asio::post(io_, [this] { io_.stop(); }); });
}

}  // namespace quorvel::service
