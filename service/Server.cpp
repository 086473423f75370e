#include "Server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>

#include "ClientAddress.h"
#include "HttpSession.h"

namespace quorvel::service {

namespace asio = boost::asio;
using asio::ip::tcp;

Server::Server(asio::io_context& io, ServiceOptions options)
    : io_(io),
      options_(std::move(options)),
      rateLimiter_(options_.ratePerMinute, options_.burst),
      datagrams_(io),
      signals_(io, SIGINT, SIGTERM) {}

void Server::start() {
  for (const auto& endpoint : options_.listen) {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    // [::]:80 and 0.0.0.0:80 are listened on side by side.
    if (endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    auto bound = acceptor->local_endpoint();
    log("listening on " +
        (bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                 : bound.address().to_string()) +
        ":" + std::to_string(bound.port()));
    accept(*acceptor);
    acceptors_.push_back(std::move(acceptor));
  }
  signals_.async_wait([this](boost::system::error_code error, int) {
    if (!error) stop();
  });
}

void Server::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors or memory: accepting again at once would only spin.
      log("accept failed: " + error.message());
      auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      pause->async_wait([this, &acceptor, pause](boost::system::error_code waitError) {
        if (!waitError) accept(acceptor);
      });
      return;
    }
    boost::system::error_code ignored;
    auto peer = unmapped(socket.remote_endpoint(ignored).address());
    auto& perAddress = connectionsPerAddress_[peer.to_string()];
    if (connections_ >= options_.maxConnections ||
        perAddress >= options_.maxConnectionsPerAddress) {
      log(peer.to_string() + " - refused: too many connections");
      if (perAddress == 0) connectionsPerAddress_.erase(peer.to_string());
      socket.close(ignored);
    } else {
      ++connections_;
      ++perAddress;
      std::make_shared<HttpSession>(std::move(socket), peer, *this)->start();
    }
    accept(acceptor);
  });
}

void Server::sessionEnded(const asio::ip::address& peer) {
  --connections_;
  auto it = connectionsPerAddress_.find(peer.to_string());
  if (it != connectionsPerAddress_.end() && --it->second == 0) connectionsPerAddress_.erase(it);
}

void Server::stop() {
  log("stopping");
  for (auto& acceptor : acceptors_) acceptor->close();
  io_.stop();
}

void Server::log(const std::string& line) {
  // One write per line: stderr is unbuffered, and lines must not interleave.
  std::string whole = "quorvel-service: " + line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace quorvel::service
