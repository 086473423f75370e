// SPDX-License-Identifier: Apache-2.0
// The NAT test's STUN transactions on loopback: what counts as an answer.
// A peer socket takes each request and sends back a datagram of the case's
// kind, from the socket the case names.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "nat/NatBehaviour.h"
#include "nat/StunTransactions.h"
#include "stun/StunMessage.h"

namespace nat_transactions_test {

using Bytes = std::vector<std::uint8_t>;
using nat::Clock;

struct Socket {
  sys::UdpSocket udp;
  sys::Wakeup wakeup;
  sys::Endpoint endpoint;
  Socket() {
    EXPECT_EQ(udp.open(sys::AddressFamily::IPv4), sys::kNoError);
    endpoint = {sys::IpAddress::loopback(sys::AddressFamily::IPv4), 0};
    EXPECT_EQ(udp.bind(endpoint), sys::kNoError);
    // The bind asked for port 0, which lets the system pick a free one. Without reading it back,
    // transactions would be aimed at port 0.
    endpoint.port = udp.localPort();
  }
};

// Copies four bytes, so the endpoint must be IPv4. The rest of the address keeps its defaults.
stun::TransportAddress stunAddress(const sys::Endpoint& endpoint) {
  stun::TransportAddress address;
  std::copy_n(endpoint.address.bytes.begin(), 4, address.bytes.begin());
  address.port = endpoint.port;
  return address;
}

Bytes successFor(const stun::TransactionId& id, const sys::Endpoint& mapped) {
  stun::MessageWriter writer(stun::MessageClass::successResponse, stun::kBindingMethod, id);
  writer.addXorAddress(stun::AttributeType::xorMappedAddress, stunAddress(mapped));
  return writer.finish(true);
}

// Receives one request on `peer`, then sends what `reply` makes of it from
// `from` to where it came from.
using Reply = std::function<Bytes(const Bytes& request)>;
// Both sockets are captured by reference, so the caller must join the thread before they are
// destroyed. The reply is copied. The wait ends after 5 s, so a join returns even if no request
// arrives, and a resent request gets no second answer.
std::thread answerOnce(Socket& peer, Socket& from, Reply reply) {
  return std::thread([&peer, &from, reply] {
    std::array<std::uint8_t, 2048> buffer{};
    if (peer.udp.waitReadable(5000, peer.wakeup) != sys::WaitResult::Readable) return;
    std::size_t received = 0;
    sys::Endpoint sender;
    if (peer.udp.receiveFrom(buffer.data(), buffer.size(), received, sender) != sys::kNoError)
      return;
    Bytes answer = reply(Bytes(buffer.begin(), buffer.begin() + received));
    from.udp.sendTo(answer.data(), answer.size(), sender);
  });
}

// A STUN header has two bytes of type, two of length and four of magic cookie, so the id starts at
// byte 8. The message must reach to the end of the id, as the length is not checked here.
stun::TransactionId idOf(const Bytes& message) {
  stun::TransactionId id{};
  std::copy_n(message.begin() + 8, id.size(), id.begin());
  return id;
}

// A deadline for cases where nothing counts; the transaction runs to it.
constexpr std::chrono::milliseconds kWait{400};

// Success is judged by the id and by the kind of message: the echoed request passes, a request
// with another id fails, and so does a success response with the right id.
TEST(NatTransactions, HairpinCountsOnlyItsOwnRequestComingBack) {
  struct Case {
    const char* what;
    Reply reply;
    bool counts;
  };
  const sys::Endpoint someone{sys::IpAddress::ipv4(127, 0, 0, 1), 3478};
  const std::vector<Case> cases{
      {"the request itself", [](const Bytes& request) { return request; }, true},
      {"a stranger's request",
       [](const Bytes&) {
         stun::MessageWriter writer(stun::MessageClass::request, stun::kBindingMethod,
                                    stun::TransactionId{9, 9, 9});
         return writer.finish(true);
       },
       false},
      {"an answer to it, not the request",
       [&](const Bytes& request) { return successFor(idOf(request), someone); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Socket client, mirror;
    auto transaction = nat::newTransaction(mirror.endpoint);
    transaction.expectOwnRequest = true;
    auto peer = answerOnce(mirror, mirror, c.reply);
    nat::runSideBySide(client.udp, client.wakeup, std::span(&transaction, 1),
                       std::chrono::milliseconds{1000}, Clock::now() + kWait);
    // The sockets end with this iteration, and destroying a thread that is still joinable would
    // terminate the program.
    peer.join();
    EXPECT_EQ(transaction.answered, c.counts);
  }
}

TEST(NatTransactions, ChangeRequestAnswerCountsOnlyFromWhereItWasAskedFor) {
  for (bool fromTheOtherSocket : {true, false}) {
    SCOPED_TRACE(fromTheOtherSocket ? "from the other socket" : "from the one asked");
    Socket client, primary, other;
    auto transaction =
        nat::newTransaction(primary.endpoint, {.changeAddress = false, .changePort = true});
    // The request goes to the primary socket, but its answer is due from the other one. An answer
    // from the primary has the right id and is still not counted, just recorded as
    // answeredFromElsewhere.
    transaction.answerFrom = other.endpoint;
    auto peer =
        answerOnce(primary, fromTheOtherSocket ? other : primary, [&](const Bytes& request) {
          auto read = stun::readMessage(request);
          // The request carries the flag the server must act on.
          const stun::Attribute* change =
              read.message ? read.message->find(stun::AttributeType::changeRequest) : nullptr;
          // The null check comes first, so a request without the attribute fails the expectation
          // instead of dereferencing null. This runs on the peer's thread.
          EXPECT_TRUE(change && stun::readChangeRequest(change->value)->changePort);
          // Loopback has no NAT between the sockets, so the mapped address a server would report
          // is the client's own endpoint.
          return successFor(idOf(request), client.endpoint);
        });
    nat::runSideBySide(client.udp, client.wakeup, std::span(&transaction, 1),
                       std::chrono::milliseconds{1000}, Clock::now() + kWait);
    peer.join();
    EXPECT_EQ(transaction.answered, fromTheOtherSocket);
    EXPECT_EQ(transaction.answeredFromElsewhere, !fromTheOtherSocket);
    if (fromTheOtherSocket) {
      ASSERT_TRUE(transaction.mapped);
      EXPECT_TRUE(nat::sameEndpoint(*transaction.mapped, client.endpoint));
    }
  }
}

}  // namespace nat_transactions_test
