// SPDX-License-Identifier: Apache-2.0
// The service's answer to a request, decided without a connection: which
// route, which client, whether it may get a datagram and whether its rate
// allows one.

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string>

#include "AnswerPolicy.h"
#include "HostAddresses.h"
#include "RateLimiter.h"
#include "ServiceOptions.h"

namespace {

using quorvel::service::AnswerDecision;
using quorvel::service::AnswerPolicy;
using quorvel::service::RequestFacts;
using Kind = AnswerDecision::Kind;
namespace http = boost::beast::http;

// Throws on text that is not an address, and must not be given a null pointer, so optional row
// fields are tested before the call.
boost::asio::ip::address ip(const char* text) { return boost::asio::ip::make_address(text); }

// Documentation networks stand for the internet; 192.0.2.10 is the proxy.
quorvel::service::ServiceOptions labOptions() {
  quorvel::service::ServiceOptions options;
  options.allowedNetworks = {quorvel::service::parseIpNetwork("203.0.113.0/24"),
                             quorvel::service::parseIpNetwork("2001:db8::/32")};
  // The proxy is in neither allowed network. It may name a client, but is not itself an address
  // that datagrams may go to.
  options.trustedProxies = {ip("192.0.2.10")};
  // With these values a client gets one datagram and is then refused until time passes, so a
  // second request at the same instant shows whether a token was taken.
  options.ratePerMinute = 1;
  options.burst = 0;
  return options;
}

// Members are built in the order they are declared: the limiter reads the options, and the policy
// takes all three others, so it must stay last.
struct Lab {
  quorvel::service::ServiceOptions options = labOptions();
  quorvel::service::HostAddresses hostAddresses;
  quorvel::service::RateLimiter rateLimiter{options.ratePerMinute, options.burst};
  AnswerPolicy policy{options, hostAddresses, rateLimiter};
};

// The query gives a port but no address. The destination address has to come from the connection
// or from a proxy's header.
const std::string kAsk = "/cgi-bin/brennix.cgi?u=sendudp=8014";

TEST(ServiceAnswerPolicy, DecidesRouteClientTargetAndRate) {
  Lab lab;
  // Taken once for all rows, so no token is refilled between them, however slowly the test runs.
  auto now = std::chrono::steady_clock::now();
  struct Row {
    const char* name;
    http::verb method;
    std::string target;
    const char* peer;
    const char* proxiedClient;  // named by a PROXY header; nullptr: none
    const char* forwardedFor;   // X-Forwarded-For; nullptr: none
    Kind kind;
    http::status status;
    bool closes;
    const char* destination;  // where the datagram goes; nullptr: nowhere
  } rows[] = {
      {"another path", http::verb::get, "/x", "203.0.113.1", nullptr, nullptr, Kind::notFound,
       http::status::not_found, false, nullptr},
      {"another method", http::verb::post, kAsk, "203.0.113.1", nullptr, nullptr,
       Kind::methodRefused, http::status::method_not_allowed, false, nullptr},
      {"port 0", http::verb::get, "/cgi-bin/brennix.cgi?u=sendudp=0", "203.0.113.1", nullptr,
       nullptr, Kind::badQuery, http::status::bad_request, true, nullptr},
      {"the peer asks", http::verb::get, kAsk, "203.0.113.1", nullptr, nullptr, Kind::sendDatagram,
       http::status::ok, false, "203.0.113.1"},
      {"an untrusted peer's forwarding header is its own", http::verb::get, kAsk, "203.0.113.2",
       nullptr, "203.0.113.99", Kind::sendDatagram, http::status::ok, false, "203.0.113.2"},
      {"a trusted proxy's forwarding header names the client", http::verb::get, kAsk, "192.0.2.10",
       nullptr, "203.0.113.3", Kind::sendDatagram, http::status::ok, false, "203.0.113.3"},
      {"a trusted proxy that names nobody", http::verb::get, kAsk, "192.0.2.10", nullptr, nullptr,
       Kind::badForwardingHeader, http::status::bad_request, true, nullptr},
      {"a trusted proxy that names a private address", http::verb::get, kAsk, "192.0.2.10", nullptr,
       "10.1.2.3", Kind::targetRefused, http::status::bad_request, true, nullptr},
      {"a private peer", http::verb::get, kAsk, "10.1.2.3", nullptr, nullptr, Kind::targetRefused,
       http::status::forbidden, true, nullptr},
      {"a balancer's PROXY header names the client, a header inside does not", http::verb::get,
       kAsk, "192.0.2.10", "2001:db8::4", "203.0.113.99", Kind::sendDatagram, http::status::ok,
       false, "2001:db8::4"},
      {"the peer again: its one token is spent", http::verb::get, kAsk, "203.0.113.1", nullptr,
       nullptr, Kind::rateLimited, http::status::too_many_requests, false, nullptr},
      {"the same client through the proxy", http::verb::get, kAsk, "192.0.2.10", nullptr,
       "203.0.113.1", Kind::rateLimited, http::status::too_many_requests, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    http::fields headers;
    // A missing header is left out, not inserted empty, so that "names nobody" tests its absence.
    if (row.forwardedFor) headers.insert("X-Forwarded-For", row.forwardedFor);
    RequestFacts facts;
    facts.method = row.method;
    facts.target = row.target;
    facts.peer = ip(row.peer);
    if (row.proxiedClient) facts.proxiedClient = ip(row.proxiedClient);
    // A row with a PROXY client stands for a connection on the listener for that protocol, where
    // X-Forwarded-For is not used even though the peer is a trusted proxy.
    facts.proxyListener = row.proxiedClient != nullptr;
    // The facts hold a pointer, so the headers must live until decide has returned.
    facts.headers = &headers;
    facts.now = now;
    AnswerDecision decision = lab.policy.decide(facts);
    EXPECT_EQ(decision.kind, row.kind) << decision.outcome;
    EXPECT_EQ(decision.status, row.status);
    EXPECT_EQ(decision.closeConnection, row.closes);
    // Stops the test on a mismatch, because the lines below dereference the datagram.
    ASSERT_EQ(decision.datagram.has_value(), row.destination != nullptr) << decision.outcome;
    if (row.destination) {
      EXPECT_EQ(decision.datagram->destination,
                boost::asio::ip::udp::endpoint(ip(row.destination), 8014));
      // The answer must tell the client which address the datagram goes to. Both sides use
      // to_string, so IPv6 spelling cannot differ.
      EXPECT_NE(decision.body.find(decision.datagram->destination.address().to_string()),
                std::string::npos)
          << decision.body;
    }
  }
}

// The same facts, with the same time, go into all three decisions. No token can be refilled in
// between, so the second send is possible just because sendFailed returned the first token.
TEST(ServiceAnswerPolicy, AFailedSendAnswers503AndGivesTheTokenBack) {
  Lab lab;
  RequestFacts facts;
  facts.target = kAsk;
  facts.peer = ip("203.0.113.5");
  AnswerDecision decision = lab.policy.decide(facts);
  ASSERT_EQ(decision.kind, Kind::sendDatagram);
  // Changes the decision in place: the status becomes 503, the datagram is removed and the body
  // names the destination that could not be reached.
  lab.policy.sendFailed(decision, boost::asio::error::would_block);
  EXPECT_EQ(decision.status, http::status::service_unavailable);
  EXPECT_FALSE(decision.datagram.has_value());
  EXPECT_NE(decision.body.find("203.0.113.5:8014"), std::string::npos) << decision.body;
  // The client's one token came back.
  EXPECT_EQ(lab.policy.decide(facts).kind, Kind::sendDatagram);
  // One token was returned and no more, so the next request is refused again.
  EXPECT_EQ(lab.policy.decide(facts).kind, Kind::rateLimited);
}

}  // namespace
