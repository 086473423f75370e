// SPDX-License-Identifier: Apache-2.0
#pragma once
// One connection to the health and metrics listener: one request, one answer.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>

namespace quorvel::service {

struct ServiceState;

class MetricsSession : public std::enable_shared_from_this<MetricsSession> {
 public:
  MetricsSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServiceState> state);
  void start();

 private:
  void answer();

  std::shared_ptr<ServiceState> state_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_{4096};
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser_;
  boost::beast::http::response<boost::beast::http::string_body> response_;
};

}  // namespace quorvel::service
