// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the service answers to a request that has been read whole: the route,
// the client the request stands for, whether that client may get a datagram
// and whether its rate allows one. No I/O: the session sends and writes what
// the decision says.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>  // Boost 1.74 status.hpp streams without including it
#include <string>
#include <string_view>

namespace quorvel::service {

class HostAddresses;
class RateLimiter;
struct ServiceOptions;

// The facts of one request, as read from the connection.
struct RequestFacts {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string_view target;
  boost::asio::ip::address peer;  // the TCP peer
  // The client a PROXY header named, on a balancer's listener.
  std::optional<boost::asio::ip::address> proxiedClient;
  bool proxyListener = false;
  // Text of proxiedClient if set, else of peer; empty to have it formatted.
  std::string_view clientText;
  const boost::beast::http::fields* headers = nullptr;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

struct AnswerDecision {
  enum class Kind {
    notFound,
    methodRefused,
    badQuery,
    badForwardingHeader,
    targetRefused,  // a named client (400) or the peer itself (403)
    rateLimited,
    sendDatagram,  // send `datagram`, then answer 200 with `body`
    sendFailed,    // the datagram could not go: 503
    connectTcp,    // try `connection`, then answer 200 with what tcpAttemptEnded() says
    statesLimits,  // answer 200 with the limits a client keeps to; nothing is sent
  };
  Kind kind = Kind::notFound;
  boost::beast::http::status status = boost::beast::http::status::not_found;
  // The connection ends after this answer, whatever the client asked.
  bool closeConnection = false;
  std::string body;
  std::string outcome;  // for the log
  // With rateLimited: when the client's next request would be served.
  std::chrono::seconds retryAfter{60};
  struct Datagram {
    boost::asio::ip::udp::endpoint destination;
    std::uint32_t sequence = 0;  // picks the sending socket
  };
  std::optional<Datagram> datagram;
  // One connection attempt to the client's own address, which nothing else
  // may name.
  std::optional<boost::asio::ip::tcp::endpoint> connection;
};

// What one connection attempt found.
enum class TcpAttempt { accepted, refused, timedOut, failed };

class AnswerPolicy {
 public:
  AnswerPolicy(const ServiceOptions& options, HostAddresses& hostAddresses,
               RateLimiter& rateLimiter);

  AnswerDecision decide(const RequestFacts& facts);
  // The same, into `decision`, whose strings keep their room from one
  // request to the next.
  void decide(const RequestFacts& facts, AnswerDecision& decision);
  // The datagram of `decision` could not be sent: its token goes back to the
  // client, and the answer becomes a 503.
  void sendFailed(AnswerDecision& decision, boost::system::error_code error);
  // The connection attempt of `decision` ended: the answer says what it
  // found; one that could not even start gives the client's token back and
  // becomes a 503.
  void tcpAttemptEnded(AnswerDecision& decision, TcpAttempt found, boost::system::error_code error);

 private:
  const ServiceOptions& options_;
  HostAddresses& hostAddresses_;
  RateLimiter& rateLimiter_;
};

}  // namespace quorvel::service
