// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one forwarding check found, as data: the service's reply or the
// request's failure, each datagram's sender, and the outcome decided from
// them. Text for a person is made from it by whoever shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace check {

enum class CheckOutcome {
  Reachable,        // a datagram that counts arrived
  NoData,           // the service answered, and no datagram arrived
  ServiceNotAsked,  // the request failed or was not answered with 200, and no datagram arrived
  FirewallRefused,  // the operating system refused the request (socket error 10013)
  NotRun,           // an error ended the check (UDP port 8014 in use, for example)
};

enum class FailureKind {
  Socket,        // a lookup or socket operation failed; `socketError` names it
  HttpStatus,    // the final reply's status lay outside 200 to 299
  ClosedEarly,   // the service closed the connection before the reply was complete
  OtherFailure,  // any other failure of the exchange (a reply the client refuses)
};

struct RequestFailure {
  FailureKind kind = FailureKind::OtherFailure;
  int socketError = 0;  // Windows socket numbering; 0 unless kind is Socket
  std::string text;     // the failure's message, in the system's code page
};

enum class IpFamily { IPv4, IPv6 };

struct DatagramSender {
  std::string address;  // as the listener gives it: dotted IPv4, or eight upper-case groups
  std::uint16_t port = 0;
  IpFamily family = IpFamily::IPv4;
  bool counted = true;  // whether it proves the path the check is about
};

// The program that held the port the check listens on, when that stopped it.
struct PortHolder {
  std::uint32_t processId = 0;
  std::string program;  // the program file's name, in UTF-8; empty when the system did not say
};

struct CheckResult {
  int httpStatus = -1;     // -1 until a status line was read, or when it held no number
  std::string statusLine;  // the final reply's status line, empty until one was read
  std::string body;        // the reply's body in the system's code page, failed replies too
  std::optional<RequestFailure> failure;
  std::vector<DatagramSender> datagrams;  // in their order of delivery
  bool lateDatagram = false;  // the first that counted came only after the check's own wait
  CheckOutcome outcome = CheckOutcome::NotRun;
  std::optional<PortHolder> portHolder;  // with NotRun: another program held the port
  // A refusal's Retry-After in seconds, when it gave one as a number.
  std::optional<std::uint32_t> retryAfterSeconds;

  // The service answered as asked: a reply with status 200, read whole.
  bool serviceAnswered() const { return !failure && httpStatus == 200; }
  bool datagramCounted() const {
    for (const auto& datagram : datagrams)
      if (datagram.counted) return true;
    return false;
  }
};

}  // namespace check
