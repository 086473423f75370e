// SPDX-License-Identifier: Apache-2.0
#include "nat/NatProbe.h"

#include <algorithm>
#include <array>
#include <thread>

#include "nat/StunTransactions.h"
#include "sys/Resolver.h"

namespace nat {

namespace {

using std::chrono::milliseconds;

// The first request goes to a server whose distance is unknown: RFC 8489's
// doubling from 250 ms.
constexpr milliseconds kFirstTimeout{250};
// Later requests go to the same host, whose round trip is known by then
// (RFC 8489 section 6.2.1 lets it set the timeout).
constexpr milliseconds kShortestTimeout{50};
constexpr milliseconds kLongestTimeout{500};
// How long answers that a NAT may filter are waited for: several
// retransmissions even at the longest timeout's start.
constexpr milliseconds kFilteredAnswerWait{600};

milliseconds timeoutAfter(Clock::duration roundTrip) {
  auto measured = std::chrono::ceil<milliseconds>(roundTrip * 3);
  return std::clamp(measured, kShortestTimeout, kLongestTimeout);
}

Clock::time_point laterTestsDeadline(milliseconds timeout) {
  return Clock::now() + std::max(kFilteredAnswerWait, timeout * 3);
}

struct Socket {
  sys::UdpSocket udp;
  sys::Wakeup wakeup;
  sys::SocketErrorCode open(std::uint16_t port) {
    if (auto error = wakeup.openError(); error != sys::kNoError) return error;
    if (auto error = udp.open(sys::AddressFamily::IPv4); error != sys::kNoError) return error;
    return udp.bindAny(port);
  }
};

// Test I: a plain Binding request to the primary address.
StunTransaction firstTest(Socket& socket, const sys::Endpoint& server, milliseconds wait) {
  StunTransaction first = newTransaction(server);
  runSideBySide(socket.udp, socket.wakeup, std::span(&first, 1), kFirstTimeout,
                Clock::now() + wait);
  return first;
}

// RFC 5780 section 4.3, from a port of its own: tests II and III side by
// side once test I has named the other address.
Behaviour probeMapping(const sys::Endpoint& server, milliseconds firstAnswerWait) {
  Socket socket;
  if (socket.open(0) != sys::kNoError) return Behaviour::unknown;
  StunTransaction first = firstTest(socket, server, firstAnswerWait);
  if (!first.answered || !first.otherAddress) return Behaviour::unknown;
  const sys::Endpoint other = *first.otherAddress;
  std::array tests{newTransaction({other.address, server.port}), newTransaction(other)};
  auto timeout = timeoutAfter(first.roundTrip);
  runSideBySide(socket.udp, socket.wakeup, tests, timeout, laterTestsDeadline(timeout));
  return mappingFrom(first.mapped, tests[0].mapped, tests[1].mapped);
}

}  // namespace

NatResult probeNat(const std::string& host, std::uint16_t serverPort, std::uint16_t localPort,
                   milliseconds firstAnswerWait) {
  NatResult result;
  result.localPort = localPort;
  result.server.port = serverPort;
  if (auto error = sys::resolveIpv4(host, result.server.address); error != sys::kNoError) {
    result.end = ProbeEnd::hostNotFound;
    result.error = error;
    return result;
  }
  Socket checked;
  if (auto error = checked.open(localPort); error != sys::kNoError) {
    result.end = ProbeEnd::portNotOpened;
    result.error = error;
    return result;
  }
  const sys::Endpoint server = result.server;
  Behaviour mapping = Behaviour::unknown;
  std::thread mappingTests(
      [&mapping, server, firstAnswerWait] { mapping = probeMapping(server, firstAnswerWait); });

  StunTransaction first = firstTest(checked, server, firstAnswerWait);
  if (first.answered) result.publicAddress = first.mapped;
  std::vector<StunTransaction> tests;
  if (first.answered && first.otherAddress) {
    // RFC 5780 section 4.4: test II answered from the other address and
    // port, test III from the other port alone.
    const sys::Endpoint other = *first.otherAddress;
    tests.push_back(newTransaction(server, {.changeAddress = true, .changePort = true}));
    tests.back().answerFrom = other;
    tests.push_back(newTransaction(server, {.changeAddress = false, .changePort = true}));
    tests.back().answerFrom = sys::Endpoint{server.address, other.port};
  }
  if (result.publicAddress) {
    // A request to our own public address and port: it must come back as
    // itself, not as anybody's datagram.
    tests.push_back(newTransaction(*result.publicAddress));
    tests.back().expectOwnRequest = true;
  }
  if (!tests.empty()) {
    auto timeout = timeoutAfter(first.roundTrip);
    runSideBySide(checked.udp, checked.wakeup, tests, timeout, laterTestsDeadline(timeout));
  }
  mappingTests.join();

  if (!first.answered) {
    result.end = ProbeEnd::noAnswer;
    return result;
  }
  if (result.publicAddress)
    result.hairpinning = tests.back().answered ? Hairpinning::yes : Hairpinning::no;
  if (!first.otherAddress) {
    result.end = ProbeEnd::notRfc5780;
    return result;
  }
  result.mapping = mapping;
  if (!tests[0].answeredFromElsewhere && !tests[1].answeredFromElsewhere)
    result.filtering = filteringFrom(tests[0].answered, tests[1].answered);
  return result;
}

}  // namespace nat
