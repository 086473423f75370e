// SPDX-License-Identifier: Apache-2.0
#include "nat/StunTransactions.h"

#include <algorithm>
#include <array>
#include <random>

#include "nat/NatBehaviour.h"
#include "sys/SocketErrorCodes.h"

namespace nat {

namespace {

namespace socket_error = sys::socket_error;

// Larger than any answer a Binding request gets; a longer datagram is
// consumed as an error and ignored.
constexpr std::size_t kReceiveCapacity = 2048;

// The send timing of one transaction. runSideBySide keeps one at the same index as its
// transaction, and take() reads firstSent through that index.
struct Schedule {
  Clock::time_point firstSent{};
  Clock::time_point nextSend{};
  std::chrono::milliseconds timeout{};
};

// The bytes carry the transaction's id, which is what an answer is matched by. A change request is
// added only when one of its flags is set.
std::vector<std::uint8_t> requestBytes(const StunTransaction& transaction) {
  stun::MessageWriter writer(stun::MessageClass::request, stun::kBindingMethod, transaction.id);
  if (transaction.change.changeAddress || transaction.change.changePort)
    writer.addChangeRequest(transaction.change);
  return writer.finish(true);
}

// Empty when the attribute is absent, cannot be read or holds an IPv6 address, since toEndpoint
// passes only IPv4. The xored form needs the message's transaction id to be undone.
std::optional<sys::Endpoint> addressIn(const stun::Message& message, stun::AttributeType type,
                                       bool xored) {
  const stun::Attribute* attribute = message.find(type);
  if (!attribute) return std::nullopt;
  auto address = xored ? stun::readXorAddress(attribute->value, message.transactionId)
                       : stun::readAddress(attribute->value);
  if (!address) return std::nullopt;
  return toEndpoint(*address);
}

// Fills in the transaction the datagram answers, if any.
void take(std::span<StunTransaction> transactions, std::span<Schedule> schedules,
          std::span<const std::uint8_t> datagram, const sys::Endpoint& sender) {
  auto read = stun::readMessage(datagram);
  if (!read.message || read.message->method != stun::kBindingMethod) return;
  const stun::Message& message = *read.message;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    StunTransaction& transaction = transactions[i];
    // A transaction already answered is passed over, so a second answer to a retransmitted request
    // cannot overwrite the first one's addresses or round trip.
    if (transaction.answered || message.transactionId != transaction.id) continue;
    if (transaction.expectOwnRequest) {
      // The looped request carries the very id that was sent, so only the message class tells it
      // from a server's reply; other classes leave the transaction open.
      if (message.messageClass != stun::MessageClass::request) return;
    } else {
      if (message.messageClass != stun::MessageClass::successResponse) return;
      if (transaction.answerFrom && !sameEndpoint(*transaction.answerFrom, sender)) {
        // Only noted: the transaction stays unanswered and goes on being retransmitted, so an
        // answer from the expected endpoint can still complete it.
        transaction.answeredFromElsewhere = true;
        return;
      }
      transaction.mapped = addressIn(message, stun::AttributeType::xorMappedAddress, true);
      // The plain attribute is the fallback. With neither present the transaction still counts as
      // answered, so callers must check `mapped` before using it.
      if (!transaction.mapped)
        transaction.mapped = addressIn(message, stun::AttributeType::mappedAddress, false);
      transaction.otherAddress = addressIn(message, stun::AttributeType::otherAddress, false);
    }
    transaction.answered = true;
    // Measured from the first send, so after a retransmission it includes the time spent waiting
    // before it.
    transaction.roundTrip = Clock::now() - schedules[i].firstSent;
    return;
  }
}

}  // namespace

std::optional<sys::Endpoint> toEndpoint(const stun::TransportAddress& address) {
  if (address.family != stun::TransportAddress::Family::v4) return std::nullopt;
  sys::Endpoint endpoint;
  std::copy_n(address.bytes.begin(), 4, endpoint.address.bytes.begin());
  endpoint.port = address.port;
  return endpoint;
}

// Leaves `answerFrom` and `expectOwnRequest` at their defaults; a caller that needs either sets it
// before runSideBySide.
StunTransaction newTransaction(const sys::Endpoint& to, stun::ChangeRequest change) {
  // Unguessable, so that no stranger can answer in the server's place.
  thread_local std::mt19937 random{std::random_device{}()};
  StunTransaction transaction;
  transaction.to = to;
  transaction.change = change;
  for (auto& byte : transaction.id) byte = static_cast<std::uint8_t>(random());
  return transaction;
}

sys::SocketErrorCode runSideBySide(sys::UdpSocket& socket, sys::Wakeup& wakeup,
                                   std::span<StunTransaction> transactions,
                                   std::chrono::milliseconds rto, Clock::time_point deadline) {
  return runSideBySide(socket, socket, wakeup, transactions, rto, deadline);
}

// Alternates between sending what is due and waiting for datagrams until all are answered, the
// deadline passes or the wait ends otherwise. An empty span returns at once, and a deadline
// already past sends nothing.
sys::SocketErrorCode runSideBySide(sys::UdpSocket& sender, sys::UdpSocket& receiver,
                                   sys::Wakeup& wakeup, std::span<StunTransaction> transactions,
                                   std::chrono::milliseconds rto, Clock::time_point deadline) {
  std::vector<Schedule> schedules(transactions.size());
  std::vector<std::vector<std::uint8_t>> requests;
  // Built once, so each retransmission repeats the same bytes and id, and an answer to any of them
  // matches.
  for (const auto& transaction : transactions) requests.push_back(requestBytes(transaction));
  for (auto& schedule : schedules) schedule.timeout = rto;
  sys::SocketErrorCode sendError = sys::kNoError;
  std::array<std::uint8_t, kReceiveCapacity> buffer{};
  auto allAnswered = [&] {
    return std::all_of(transactions.begin(), transactions.end(),
                       [](const StunTransaction& t) { return t.answered; });
  };
  const Clock::time_point start = Clock::now();
  // Due at once, so the first pass of the loop sends every request.
  for (auto& schedule : schedules) schedule.nextSend = schedule.firstSent = start;

  while (!allAnswered()) {
    auto now = Clock::now();
    if (now >= deadline) break;
    // Becomes the earliest of the deadline and the next sends still due, so the wait below
    // oversleeps none of them.
    Clock::time_point wakeAt = deadline;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
      if (transactions[i].answered) continue;
      Schedule& schedule = schedules[i];
      if (schedule.nextSend <= now) {
        auto error = sender.sendTo(requests[i].data(), requests[i].size(), transactions[i].to);
        if (error != sys::kNoError) sendError = error;
        // With an rto of 50 ms, sends fall at about 0, 50, 150 and 350 ms; the next would be due
        // at 750 ms. A failed send is rescheduled in the same way.
        schedule.nextSend = now + schedule.timeout;
        schedule.timeout *= 2;
      }
      wakeAt = std::min(wakeAt, schedule.nextSend);
    }
    // Rounded up, because a remainder below one millisecond would otherwise become a wait of zero
    // and spin the loop. A time already past is raised to zero.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
    auto waited =
        receiver.waitReadable(static_cast<int>(std::max<std::int64_t>(left.count(), 0)), wakeup);
    if (waited == sys::WaitResult::TimedOut) continue;
    // Any result but a timeout or readable data ends the run early, leaving the open transactions
    // unanswered.
    if (waited != sys::WaitResult::Readable) break;
    // Everything queued, so that one wait serves every answer that came.
    for (;;) {
      std::size_t received = 0;
      sys::Endpoint from;
      auto error = receiver.receiveFrom(buffer.data(), buffer.size(), received, from, true);
      if (error == sys::kNoError) {
        take(transactions, schedules, std::span(buffer.data(), received), from);
        continue;
      }
      // Windows reports an ICMP unreachable for an earlier send (a test
      // towards a port nobody listens on) as a reset here: no answer, and
      // the socket goes on; so does it after a datagram too long to be ours.
      if (error != socket_error::kConnectionReset && error != socket_error::kConnectionRefused &&
          error != socket_error::kMessageTooLong)
        break;
    }
  }
  // The last send error, kept even when a later retransmission got through, so `answered` decides
  // whether a transaction succeeded.
  return sendError;
}

}  // namespace nat
