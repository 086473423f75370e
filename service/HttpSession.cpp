#include "HttpSession.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "ClientAddress.h"
#include "RequestRoute.h"
#include "Server.h"

namespace quorvel::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// Request targets go into the log with control bytes masked and a length cap,
// so a client cannot forge log lines.
std::string loggable(std::string_view text) {
  std::string safe(text.substr(0, 200));
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return safe;
}

std::string endpointText(const boost::asio::ip::address& address, const std::string& text,
                         unsigned port) {
  return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// The whole reply in one buffer: a handful of fixed headers, written as they are.
std::string formatReply(http::status status, const std::string& body, bool keepAlive) {
  auto reason = http::obsolete_reason(status);
  std::string reply = "HTTP/1.1 " + std::to_string(static_cast<int>(status)) + " ";
  reply.append(reason.data(), reason.size());
  reply += "\r\nServer: quorvel-service\r\nContent-Type: text/plain; charset=us-ascii\r\n";
  if (status == http::status::method_not_allowed) reply += "Allow: GET\r\n";
  if (status == http::status::too_many_requests) reply += "Retry-After: 60\r\n";
  if (!keepAlive) reply += "Connection: close\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return reply;
}

std::optional<std::string_view> headerValue(const http::request<http::empty_body>& request,
                                            std::string_view name) {
  auto it = request.find(beast::string_view(name.data(), name.size()));
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}
}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer,
                         Server& server)
    : stream_(std::move(socket)),
      peer_(std::move(peer)),
      peerText_(peer_.to_string()),
      server_(server),
      buffer_(server.options().maxHeaderBytes) {}

HttpSession::~HttpSession() { server_.sessionEnded(peer_); }

void HttpSession::start() { waitForRequest(); }

void HttpSession::waitForRequest() {
  if (buffer_.size() > 0) return readRequest();  // a pipelined request is waiting
  // Between requests the idle limit applies; from the first byte on, the request limit.
  stream_.expires_after(server_.options().idleTimeout);
  stream_.async_read_some(buffer_.prepare(512),
                          [self = shared_from_this()](beast::error_code error, std::size_t read) {
                            if (error) return self->close();
                            self->buffer_.commit(read);
                            self->readRequest();
                          });
}

void HttpSession::readRequest() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server_.options().maxHeaderBytes));
  parser_->body_limit(0);  // the one request never has a body
  stream_.expires_after(server_.options().requestTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void HttpSession::onRead(beast::error_code error) {
  if (!error) return answer(parser_->get());
  if (error == http::error::end_of_stream || error == boost::asio::error::eof ||
      error == boost::asio::error::connection_reset)
    return close();
  if (error == beast::error::timeout) {
    server_.log(peerText_ + " - cut off: request too slow");
    return close();
  }
  if (error == http::error::header_limit || error == http::error::buffer_overflow)
    return reply(http::status::request_header_fields_too_large, "Request header too large.", false,
                 "-", "header too large");
  if (error == http::error::body_limit)
    return reply(http::status::payload_too_large, "Requests carry no body.", false, "-",
                 "body refused");
  reply(http::status::bad_request, "Malformed request.", false, "-",
        "malformed: " + error.message());
}

void HttpSession::answer(const http::request<http::empty_body>& request) {
  std::string target = loggable(std::string_view(request.target().data(), request.target().size()));
  bool keepAlive = request.keep_alive();
  RequestRoute route = routeRequest(
      request.method(), std::string_view(request.target().data(), request.target().size()));
  switch (route.status) {
    case http::status::ok:
      break;
    case http::status::not_found:
      return reply(route.status, "Not found.", keepAlive, target, "not found");
    case http::status::method_not_allowed:
      return reply(route.status, "Only GET is served here.", keepAlive, target, "method refused");
    default:
      return reply(route.status, "Expected ?u=sendudp=PORT with PORT from 1 to 65535.", false,
                   target, "bad query");
  }

  ForwardingHeaders forwarding{headerValue(request, "X-Forwarded-For"),
                               headerValue(request, "Forwarded")};
  auto client = clientAddress(peer_, forwarding, server_.options().trustedProxies);
  if (!client)
    return reply(http::status::bad_request, "Forwarding header names no address.", false, target,
                 "bad forwarding header");
  if (!server_.rateLimiter().allow(*client))
    return reply(http::status::too_many_requests, "Too many requests; try again in a minute.",
                 keepAlive, target, "rate limited " + client->to_string());

  boost::asio::ip::udp::endpoint destination(*client, route.udpPort);
  std::string where =
      endpointText(*client, *client == peer_ ? peerText_ : client->to_string(), route.udpPort);
  if (auto sendError = server_.datagrams().send(destination))
    return reply(http::status::internal_server_error,
                 "Could not send a UDP datagram to " + where + ".", keepAlive, target,
                 "send failed: " + sendError.message());
  reply(http::status::ok, "UDP datagram sent to " + where, keepAlive, target, "sent to " + where);
}

void HttpSession::reply(http::status status, std::string body, bool keepAlive,
                        const std::string& logTarget, const std::string& outcome) {
  server_.log(peerText_ + " " + logTarget + " " + std::to_string(static_cast<int>(status)) + " " +
              outcome);
  replyBytes_ = formatReply(status, body, keepAlive);
  // The request's time limit, set when its first byte came, covers the answer too.
  boost::asio::async_write(
      stream_, boost::asio::buffer(replyBytes_),
      [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
        if (error || !keepAlive) return self->close();
        self->waitForRequest();
      });
}

void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace quorvel::service
