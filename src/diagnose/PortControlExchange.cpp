// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PortControlExchange.h"

#include <algorithm>
#include <array>
#include <random>

#include "sys/SocketErrorCodes.h"

namespace diagnose {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// PCP's largest message, and one byte more so that longer ones show.
constexpr std::size_t kReceiveCapacity = 1101;

// The port must match too, so a datagram from another port of the same router is dropped.
bool fromServer(const sys::Endpoint& sender, const sys::Endpoint& server) {
  return sender.port == server.port && sender.address.family == server.address.family &&
         sender.address.bytes == server.address.bytes;
}

// A nominal 3000 ms becomes 2700 to 3300 ms, with fractions cut off. The generator is seeded once
// per thread.
milliseconds withJitter(milliseconds nominal, bool jitter) {
  if (!jitter) return nominal;
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_real_distribution<double> factor(0.9, 1.1);
  return milliseconds{
      static_cast<std::int64_t>(static_cast<double>(nominal.count()) * factor(random))};
}

}  // namespace

// With a deadline already past, nothing is sent and the outcome is NoAnswer with 0 sends. The
// NAT-PMP waits run 250, 500, 1000 ms and so on, reaching 64000 ms after the ninth send.
ExchangeOutcome exchange(sys::UdpSocket& socket, sys::Wakeup& wakeup, const sys::Endpoint& server,
                         std::span<const std::uint8_t> request, const RetrySchedule& schedule,
                         Clock::time_point deadline, const AcceptReply& accept) {
  ExchangeOutcome outcome;
  milliseconds nominal = schedule.firstWait;
  std::array<std::uint8_t, kReceiveCapacity> buffer{};
  while (Clock::now() < deadline && (schedule.maxSends == 0 || outcome.sends < schedule.maxSends)) {
    if (auto error = socket.sendTo(request.data(), request.size(), server);
        error != sys::kNoError) {
      outcome.end = ExchangeEnd::Failed;
      outcome.error = error;
      return outcome;
    }
    ++outcome.sends;
    auto resendAt = std::min(Clock::now() + withJitter(nominal, schedule.jitter), deadline);
    // Doubles the nominal wait, not the jittered one, so the random deviations do not build up.
    nominal = std::min(nominal * 2, schedule.longestWait);
    for (auto now = Clock::now(); now < resendAt; now = Clock::now()) {
      // Rounded up, since a remainder below 1 ms would otherwise become a wait of 0 and make the
      // loop spin.
      auto left = std::chrono::ceil<milliseconds>(resendAt - now);
      auto waited = socket.waitReadable(static_cast<int>(left.count()), wakeup);
      if (waited == sys::WaitResult::TimedOut) continue;
      if (waited != sys::WaitResult::Readable) {
        outcome.end = ExchangeEnd::Failed;
        return outcome;
      }
      std::size_t received = 0;
      sys::Endpoint sender;
      auto error = socket.receiveFrom(buffer.data(), buffer.size(), received, sender, true);
      // On a UDP socket, an ICMP port unreachable for an earlier send surfaces as an error on
      // receive.
      if (error == sys::socket_error::kConnectionReset ||
          error == sys::socket_error::kConnectionRefused) {
        outcome.end = ExchangeEnd::PortClosed;
        return outcome;
      }
      if (error != sys::kNoError) continue;  // too long, or gone: not an answer
      // A datagram that is turned down leaves resendAt as it was, so stray traffic cannot put off
      // the next send.
      if (fromServer(sender, server) && accept(std::span(buffer.data(), received))) {
        outcome.end = ExchangeEnd::Answered;
        return outcome;
      }
    }
  }
  return outcome;
}

}  // namespace diagnose
