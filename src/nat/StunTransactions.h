// SPDX-License-Identifier: Apache-2.0
#pragma once
// Several STUN Binding requests from one socket, in flight side by side:
// each retransmitted on its own RFC 8489 schedule (the timeout doubling from
// `rto`) until it is answered or the deadline passes. Answers are matched by
// transaction id, so a stranger's datagram never counts.

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "stun/StunMessage.h"
#include "sys/SocketTypes.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace nat {

using Clock = std::chrono::steady_clock;

struct StunTransaction {
  sys::Endpoint to;
  stun::TransactionId id{};
  stun::ChangeRequest change;  // sent only when a flag is set
  // An answer counts only from here (a CHANGE-REQUEST's other address or
  // port): one from elsewhere shows a server that ignored the request.
  std::optional<sys::Endpoint> answerFrom;
  // Hairpinning: what must come back is this request itself.
  bool expectOwnRequest = false;

  // Filled in by runSideBySide.
  bool answered = false;
  bool answeredFromElsewhere = false;
  std::optional<sys::Endpoint> mapped;        // XOR-MAPPED-ADDRESS (or MAPPED-ADDRESS)
  std::optional<sys::Endpoint> otherAddress;  // OTHER-ADDRESS
  Clock::duration roundTrip{};                // from the first send, when answered
};

// A transaction with a fresh random id.
StunTransaction newTransaction(const sys::Endpoint& to, stun::ChangeRequest change = {});

// kNoError, or the error of a send that failed (that request then stays
// unanswered).
sys::SocketErrorCode runSideBySide(sys::UdpSocket& socket, sys::Wakeup& wakeup,
                                   std::span<StunTransaction> transactions,
                                   std::chrono::milliseconds rto, Clock::time_point deadline);
// The same with the requests sent from `sender` and what comes back read on
// `receiver`: a request to this PC's own public address from one local port
// must come back, looped by the router, on another.
sys::SocketErrorCode runSideBySide(sys::UdpSocket& sender, sys::UdpSocket& receiver,
                                   sys::Wakeup& wakeup, std::span<StunTransaction> transactions,
                                   std::chrono::milliseconds rto, Clock::time_point deadline);

std::optional<sys::Endpoint> toEndpoint(const stun::TransportAddress& address);

}  // namespace nat
