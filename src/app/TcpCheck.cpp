// SPDX-License-Identifier: Apache-2.0
#include "app/TcpCheck.h"

#include <string_view>

#include "app/ServiceRequest.h"
#include "check/TcpWire.h"
#include "net/EIdSocketError.h"
#include "sys/CodePage.h"
#include "sys/PortOwner.h"
#include "sys/SocketErrorCodes.h"
#include "sys/TcpListener.h"

namespace {

using check::CheckOutcome;

// runTcpCheck accepts nothing itself after listen(), so connections arriving during the check may
// wait in this queue.
constexpr int kBacklog = 8;

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What the service found, from a reply it gave as asked; the code decides
// by the wire's fixed words, never by a message for people.
TcpFinding findingOf(const check::CheckResult& result) {
  std::string_view body = result.body;
  // substr shortens its count to what is there, so an empty or short body simply fails the
  // comparison.
  if (!result.serviceAnswered() ||
      body.substr(0, check::kTcpReplyPrefix.size()) != check::kTcpReplyPrefix)
    return TcpFinding::None;
  if (endsWith(body, check::kTcpAccepted)) return TcpFinding::Accepted;
  if (endsWith(body, check::kTcpRefused)) return TcpFinding::Refused;
  if (endsWith(body, check::kTcpTimedOut)) return TcpFinding::TimedOut;
  return TcpFinding::None;
}

// Derives finding, outcome and status from the reply already in report.result. A recognised
// finding implies a complete 200 reply, so the failure is looked at only when there is none.
void decide(TcpCheckReport& report) {
  check::CheckResult& result = report.result;
  report.finding = findingOf(result);
  switch (report.finding) {
    case TcpFinding::Accepted:
      result.outcome = CheckOutcome::Reachable;
      report.status = "reachable";
      return;
    case TcpFinding::Refused:
      result.outcome = CheckOutcome::NoData;
      report.status = "refused (nothing listens, or a firewall rejects)";
      return;
    case TcpFinding::TimedOut:
      // Shares NoData with a refusal; only the finding and the status text keep the two apart.
      result.outcome = CheckOutcome::NoData;
      report.status = "no answer (not forwarded, or dropped)";
      return;
    case TcpFinding::None:
      break;
  }
  // The kind is tested before the number because socketError has a meaning only for socket
  // failures.
  if (result.failure && result.failure->kind == check::FailureKind::Socket &&
      result.failure->socketError == sys::socket_error::kAccessDenied) {
    result.outcome = CheckOutcome::FirewallRefused;
    report.status = "the firewall on this PC refused the request (10013)";
    return;
  }
  // The outcome is the same for all three wordings below; they differ only in what the person is
  // told.
  result.outcome = CheckOutcome::ServiceNotAsked;
  // A service that checks UDP alone refuses the query as malformed.
  if (result.httpStatus == 400)
    report.status = "unknown (the test service does not check TCP: it answered " +
                    sys::codePageToUtf8(result.statusLine) + ")";
  else if (result.serviceAnswered())
    report.status = "unknown (the test service's reply names no finding)";
  else
    report.status = "unknown (the test service could not be asked)";
}

}  // namespace

TcpCheckReport runTcpCheck(const std::string& serviceAddress, std::uint16_t port) {
  TcpCheckReport report;
  const std::string portText = std::to_string(port);
  // Declared at function level so that it outlives the request: the service connects while
  // askTestService is waiting, and the port must still be listening then.
  sys::TcpListener listener;
  sys::SocketErrorCode error = listener.listen({sys::IpAddress{}, port}, kBacklog);
  if (error == sys::kNoError) {
    report.listenedItself = true;
    report.rows.push_back("Quorvel listens on TCP port " + portText + " for the check");
  } else if (error == sys::socket_error::kAddressInUse) {
    // The user's own server answers the check in Quorvel's place.
    auto owner = sys::portOwner(sys::Transport::Tcp, port);
    // The system may not name the owner; `server` then stays empty and the row says "Another
    // program", but the check still goes on.
    if (owner) report.server = check::PortHolder{owner->processId, owner->program};
    report.rows.push_back(
        (owner ? owner->program + " (process " + std::to_string(owner->processId) + ")"
               : std::string("Another program")) +
        " listens on TCP port " + portText + ": it answers the check");
  } else {
    report.rows.push_back("Quorvel could not listen on TCP port " + portText + ": " +
                          sys::codePageToUtf8(EIdSocketError::messageFor(error)));
    // With any other listen error the check ends before the service is asked, since a refusal
    // found then would say nothing about forwarding.
    report.result.outcome = CheckOutcome::NotRun;
    report.status = "not checked";
    return report;
  }

  check::CheckResult& result = report.result;
  askTestService(serviceAddress, check::tcpRequestTarget(port), TIdIPVersion::Id_IPv4, result);
  // Both rows can appear: a reply with an error status records a failure and may carry a body too.
  if (result.failure) report.rows.push_back(sys::codePageToUtf8(result.failure->text));
  if (!result.body.empty()) report.rows.push_back(sys::codePageToUtf8(result.body));
  decide(report);
  return report;
}

// Returns null for None, so callers must test the result before making a string of it.
const char* tcpFindingKey(TcpFinding finding) {
  switch (finding) {
    case TcpFinding::Accepted:
      return "accepted";
    case TcpFinding::Refused:
      return "refused";
    case TcpFinding::TimedOut:
      return "timed-out";
    case TcpFinding::None:
      break;
  }
  return nullptr;
}
