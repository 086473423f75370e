// SPDX-License-Identifier: Apache-2.0
#include "AnswerPolicy.h"

#include <algorithm>
#include <vector>

#include "ClientAddress.h"
#include "HostAddresses.h"
#include "RateLimiter.h"
#include "RequestRoute.h"
#include "ServiceOptions.h"
#include "check/RangeWire.h"
#include "check/ServiceWire.h"
#include "check/TcpWire.h"

namespace quorvel::service {

namespace http = boost::beast::http;
using Kind = AnswerDecision::Kind;

namespace {
// Addresses go into the log with control bytes masked and a length cap, so
// a client cannot forge log lines.
void appendLoggable(std::string& out, std::string_view text) {
  // Bytes from 0x7F up are masked as well, so what is added is printable ASCII, one character out
  // for each one in.
  for (char c : text.substr(0, 200))
    out += static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ? '?' : c;
}

// The address only decides on the brackets, and the text is what gets written, so both must name
// the same host. The brackets keep the port apart from the colons of an IPv6 address: 2001:db8::1
// with port 8014 becomes [2001:db8::1]:8014.
void appendEndpoint(std::string& out, const boost::asio::ip::address& address,
                    std::string_view text, unsigned port) {
  if (address.is_v6()) out += '[';
  out += text;
  if (address.is_v6()) out += ']';
  out += ':';
  out += std::to_string(port);
}

// The views point into the header fields' own storage, so they are good only as long as the
// headers live. Null headers give an empty list.
std::vector<std::string_view> headerLines(const http::fields* headers, ForwardingHeader header) {
  std::vector<std::string_view> lines;
  if (!headers) return lines;
  auto range =
      headers->equal_range(header == ForwardingHeader::forwarded ? "Forwarded" : "X-Forwarded-For");
  for (auto it = range.first; it != range.second; ++it)
    lines.emplace_back(it->value().data(), it->value().size());
  return lines;
}

// Fills in an answer that sends nothing. Both targets are cleared because the caller may pass in a
// decision that still holds one from an earlier request. The retry time is left as it is.
void set(AnswerDecision& decision, Kind kind, http::status status, bool close,
         std::string_view body, std::string_view outcome) {
  decision.kind = kind;
  decision.status = status;
  decision.closeConnection = close;
  decision.body.assign(body);
  decision.outcome.assign(outcome);
  decision.datagram.reset();
  decision.connection.reset();
}
}  // namespace

AnswerPolicy::AnswerPolicy(const ServiceOptions& options, HostAddresses& hostAddresses,
                           RateLimiter& rateLimiter)
    : options_(options), hostAddresses_(hostAddresses), rateLimiter_(rateLimiter) {}

AnswerDecision AnswerPolicy::decide(const RequestFacts& facts) {
  AnswerDecision decision;
  decide(facts, decision);
  return decision;
}

// The gates run from route to client to target to token, and each refusal returns at once, so a
// request turned down at an earlier gate never costs its client a token.
void AnswerPolicy::decide(const RequestFacts& facts, AnswerDecision& decision) {
  RequestRoute route = routeRequest(facts.method, facts.target);
  switch (route.status) {
    case http::status::ok:
      break;
    case http::status::not_found:
      return set(decision, Kind::notFound, route.status, false, "Not found.", "not found");
    case http::status::method_not_allowed:
      return set(decision, Kind::methodRefused, route.status, false, "Only GET is served here.",
                 "method refused");
    // Unlike the two cases above, this one also closes the connection.
    default:
      return set(decision, Kind::badQuery, route.status, true,
                 "Expected ?u=sendudp=PORT or ?u=connecttcp=PORT with PORT from 1 to 65535.",
                 "bad query");
  }
  // Stating the limits sends nothing anywhere, so it needs no client check
  // and spends no token.
  if (route.limits)
    return set(decision, Kind::statesLimits, http::status::ok, false,
               check::limitsReplyBody(options_.rangePorts), "limits stated");

  // The client a balancer or trusted proxy named, if any; else the peer.
  boost::asio::ip::address client = facts.proxiedClient.value_or(facts.peer);
  // Changes only how a refused target is reported: 400 when someone named the address, 403 when it
  // is the peer's own.
  bool named = facts.proxiedClient.has_value();
  bool clientIsText = !facts.clientText.empty();
  // The list is searched for the connection's peer, not for the client. A forwarding header from a
  // peer that is not listed is ignored, not refused.
  if (!facts.proxyListener &&
      std::find(options_.trustedProxies.begin(), options_.trustedProxies.end(),
                unmapped(facts.peer)) != options_.trustedProxies.end()) {
    auto forwarded = forwardedClient(options_.forwardingHeader,
                                     headerLines(facts.headers, options_.forwardingHeader));
    // Falling back on the peer here would aim the datagram at the proxy itself.
    if (!forwarded)
      return set(decision, Kind::badForwardingHeader, http::status::bad_request, true,
                 "Forwarding header names no address.", "bad forwarding header");
    client = *forwarded;
    named = true;
    // The text in the facts does not describe the address just taken from the header; reusing it
    // would put the wrong host into the reply and the log.
    clientIsText = false;
  }
  // A datagram goes only to a host on the internet: never this host, its
  // network or a group, whoever names the address.
  auto verdict =
      targetVerdict(client, options_.allowedNetworks, hostAddresses_.contains(client, facts.now));
  // Which of the two reasons applied goes only into the outcome; the reply's wording is the same
  // for both.
  if (verdict != TargetVerdict::allowed) {
    std::string outcome = named ? "forwarded address refused: " : "refused: ";
    outcome += verdict == TargetVerdict::hostOwn ? "this host's own address "
                                                 : "not a public unicast address ";
    appendLoggable(outcome, client.to_string());
    if (named)
      return set(decision, Kind::targetRefused, http::status::bad_request, true,
                 "Forwarded address is not a public unicast address.", outcome);
    return set(decision, Kind::targetRefused, http::status::forbidden, true,
               "Datagrams go only to addresses on the internet; this one is not.", outcome);
  }

  // Tokens are counted by client, so behind a proxy it is the named address that pays, not the
  // proxy.
  auto taken = rateLimiter_.take(client, facts.now);
  if (!taken.allowed()) {
    std::string outcome = "rate limited " + client.to_string();
    if (taken.outcome == RateLimiter::Decision::Outcome::networkBudgetSpent)
      outcome += ": its network pushed out too many other clients";
    // This survives the call below, since set() does not touch it.
    decision.retryAfter = taken.retryAfter;
    return set(decision, Kind::rateLimited, http::status::too_many_requests, false,
               "Too many requests; try again after the seconds Retry-After names.", outcome);
  }

  // From here the fields are filled without set(), so each branch has to clear the other's target
  // itself.
  decision.status = http::status::ok;
  decision.closeConnection = false;
  if (route.tcpConnect) {
    // The same client, the same checks and the same token as a datagram:
    // the attempt goes to the address the request came from and nowhere else.
    decision.kind = Kind::connectTcp;
    decision.datagram.reset();
    decision.connection = boost::asio::ip::tcp::endpoint(client, route.port);
    decision.body.assign(check::kTcpReplyPrefix);
    appendEndpoint(decision.body, client, clientIsText ? facts.clientText : client.to_string(),
                   route.port);
    decision.outcome.assign("connecting to ").append(decision.body, check::kTcpReplyPrefix.size());
    return;
  }
  decision.kind = Kind::sendDatagram;
  decision.connection.reset();
  decision.datagram = AnswerDecision::Datagram{{client, route.port}, taken.sequence};
  // Formatting an address is a visible cost per request: the session's text
  // of its client is reused when it names the same one.
  decision.body.assign(check::kReplyPrefix);
  std::size_t whereAt = decision.body.size();
  appendEndpoint(decision.body, client, clientIsText ? facts.clientText : client.to_string(),
                 route.port);
  // sendFailed() gets the endpoint back by cutting "sent to " off this text, so the two wordings
  // must change together.
  decision.outcome.assign("sent to ").append(decision.body, whereAt);
}

// Turns a decided datagram into a 503 and gives the token back to the address that paid it.
// Clearing the datagram at the end makes a second call do nothing, so one token is never refunded
// twice.
void AnswerPolicy::sendFailed(AnswerDecision& decision, boost::system::error_code error) {
  if (!decision.datagram) return;
  rateLimiter_.refund(decision.datagram->destination.address());
  std::string where = decision.outcome.substr(std::string_view("sent to ").size());
  decision.kind = Kind::sendFailed;
  decision.status = http::status::service_unavailable;
  decision.body = "Could not send a UDP datagram to " + where + "; try again later.";
  decision.outcome = "send failed: " + error.message();
  decision.datagram.reset();
}

// Completes the reply that decide() left at prefix and endpoint. Only an attempt that could not be
// made refunds the token; a refused or timed-out one is a finding, and keeps the kind and the 200
// status set earlier.
void AnswerPolicy::tcpAttemptEnded(AnswerDecision& decision, TcpAttempt found,
                                   boost::system::error_code error) {
  if (!decision.connection) return;
  std::string where = decision.body.substr(check::kTcpReplyPrefix.size());
  if (found == TcpAttempt::failed) {
    rateLimiter_.refund(decision.connection->address());
    decision.kind = Kind::sendFailed;
    decision.status = http::status::service_unavailable;
    decision.body = "Could not try a TCP connection to " + where + "; try again later.";
    decision.outcome = "connection attempt failed: " + error.message();
    decision.connection.reset();
    return;
  }
  // Whatever is neither accepted nor refused is reported as timed out, since failed has already
  // returned.
  std::string_view finding = found == TcpAttempt::accepted  ? check::kTcpAccepted
                             : found == TcpAttempt::refused ? check::kTcpRefused
                                                            : check::kTcpTimedOut;
  decision.body.append(finding);
  decision.outcome.assign("connected to ").append(where).append(finding);
  // With the connection cleared, a repeated call returns early and cannot append a second finding.
  decision.connection.reset();
}

}  // namespace quorvel::service
