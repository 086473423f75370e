// SPDX-License-Identifier: Apache-2.0
#pragma once
// One connection to the health and metrics listener: one request, one answer,
// within one second. At most kMaxSessions are open; a newcomer closes the
// oldest, so idle connections there can hold neither descriptors nor scrapes.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <list>
#include <memory>

namespace quorvel::service {

struct ServiceState;

class MetricsSession : public std::enable_shared_from_this<MetricsSession> {
 public:
  static constexpr std::size_t kMaxSessions = 16;
  static constexpr std::chrono::seconds kTimeout{1};

  MetricsSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServiceState> state);
  ~MetricsSession();
  void start();
  void close();

 private:
  void answer();

  std::shared_ptr<ServiceState> state_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_{4096};
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser_;
  boost::beast::http::response<boost::beast::http::string_body> response_;
  std::list<MetricsSession*>::iterator registered_;
  bool listed_ = true;  // in state_->metricsSessions
};

}  // namespace quorvel::service
