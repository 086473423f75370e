// SPDX-License-Identifier: Apache-2.0
#pragma once
// One request to the router's PCP/NAT-PMP port and the wait for its answer:
// resent on the protocol's schedule, and never waiting past the deadline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "sys/SocketTypes.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace diagnose {

struct RetrySchedule {
  std::chrono::milliseconds firstWait;
  std::chrono::milliseconds longestWait;
  int maxSends;  // 0: until the deadline
  bool jitter;   // each wait drawn from +-10 % of its nominal value
};

// RFC 6886 section 3.1: 250 ms, doubling, nine sends.
inline constexpr RetrySchedule kNatPmpSchedule{std::chrono::milliseconds{250},
                                               std::chrono::milliseconds{64000}, 9, false};
// RFC 6887 section 8.1.1: 3 s, doubling up to 1024 s, no limit on sends.
inline constexpr RetrySchedule kPcpSchedule{std::chrono::milliseconds{3000},
                                            std::chrono::milliseconds{1024000}, 0, true};

enum class ExchangeEnd {
  Answered,    // `accept` took a datagram
  NoAnswer,    // the deadline or the schedule ran out
  PortClosed,  // the router said nothing listens there (ICMP port unreachable)
  Failed,      // the socket failed; see `error`
};

struct ExchangeOutcome {
  ExchangeEnd end = ExchangeEnd::NoAnswer;
  sys::SocketErrorCode error = sys::kNoError;
  int sends = 0;
};

// Datagrams from anywhere but `server` are dropped unseen (RFC 6886 3.2,
// RFC 6887 8.3). `accept` says whether a datagram answers the request.
using AcceptReply = std::function<bool(std::span<const std::uint8_t>)>;
ExchangeOutcome exchange(sys::UdpSocket& socket, sys::Wakeup& wakeup, const sys::Endpoint& server,
                         std::span<const std::uint8_t> request, const RetrySchedule& schedule,
                         std::chrono::steady_clock::time_point deadline, const AcceptReply& accept);

}  // namespace diagnose
