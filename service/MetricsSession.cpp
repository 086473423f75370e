// SPDX-License-Identifier: Apache-2.0
#include "MetricsSession.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "ServiceState.h"

namespace quorvel::service {

namespace beast = boost::beast;
namespace http = beast::http;

// Serves one request on a connection and then closes it, while a shared list of raw pointers
// bounds how many sessions are open. The constructor enters the session in that list, evicting the
// oldest if it is full, and the destructor removes it. start() reads the request and hands over to
// answer(), and the pending handlers own the session through shared_ptr.
MetricsSession::MetricsSession(boost::asio::ip::tcp::socket socket,
                               std::shared_ptr<ServiceState> state)
    : state_(std::move(state)), stream_(std::move(socket)) {
  parser_.header_limit(4096);
  parser_.body_limit(0);
  auto& open = state_->metricsSessions;
  if (open.size() >= kMaxSessions) {
    // Closing before the pop clears the session's listed_, so its destructor will not erase an
    // iterator that the pop has invalidated.
    open.front()->close();
    open.pop_front();
  }
  registered_ = open.insert(open.end(), this);
}

MetricsSession::~MetricsSession() {
  if (listed_) state_->metricsSessions.erase(registered_);
}

void MetricsSession::close() {
  listed_ = false;  // the caller takes it off the list
  stream_.close();
}

void MetricsSession::start() {
  // Set once and not renewed in answer(), so reading and writing share the one second.
  stream_.expires_after(kTimeout);
  http::async_read(stream_, buffer_, parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     if (error) return self->stream_.close();
                     self->answer();
                   });
}

void MetricsSession::answer() {
  const auto& request = parser_.get();
  response_.version(11);
  response_.keep_alive(false);
  response_.set(http::field::server, "quorvel-service");
  response_.set(http::field::content_type, "text/plain; charset=utf-8");
  if (request.method() != http::verb::get) {
    response_.result(http::status::method_not_allowed);
    response_.set(http::field::allow, "GET");
    response_.body() = "Only GET is served here.\n";
  } else if (request.target() == "/healthz") {
    response_.result(http::status::ok);
    response_.body() = "ok\n";
  } else if (request.target() == "/metrics") {
    response_.result(http::status::ok);
    // Replaces the plain text type set above.
    response_.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    response_.body() = state_->metrics.render(
        state_->connections.open(), state_->connections.evictions(), state_->log.dropped());
  } else {
    response_.result(http::status::not_found);
    response_.body() = "Not found.\n";
  }
  // Derives Content-Length from the body, so it must come after the body is filled in.
  response_.prepare_payload();
  // The write refers to response_ until it completes; the captured self keeps that member alive.
  http::async_write(
      stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        self->stream_.close();
      });
}

}  // namespace quorvel::service
