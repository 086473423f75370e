#pragma once
// One client connection: reads requests within the size and time bounds,
// answers them, and closes on anything malformed.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>

namespace quorvel::service {

class Server;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer, Server& server);
  ~HttpSession();
  void start();

 private:
  void waitForRequest();
  void readRequest();
  void onRead(boost::system::error_code error);
  void answer(const boost::beast::http::request<boost::beast::http::empty_body>& request);
  void reply(boost::beast::http::status status, std::string body, bool keepAlive,
             const std::string& logTarget, const std::string& outcome);
  void close();

  boost::beast::tcp_stream stream_;
  boost::asio::ip::address peer_;
  std::string peerText_;  // formatted once: inet_ntop is a visible cost per request
  Server& server_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::string replyBytes_;
};

}  // namespace quorvel::service
