// SPDX-License-Identifier: Apache-2.0
#pragma once
// Counters for /metrics, in the Prometheus text format.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace quorvel::service {

struct ServiceMetrics {
  std::map<unsigned, std::uint64_t> requestsByStatus;
  std::uint64_t datagramsSent = 0;
  std::uint64_t connectionAttempts = 0;  // TCP connection checks tried
  std::uint64_t rateLimited = 0;
  std::uint64_t connectionsAccepted = 0;
  std::uint64_t connectionsRefused = 0;
  // STUN: datagrams and bytes in, answers and bytes out, and the datagrams
  // left unanswered, by StunDrop.
  std::uint64_t stunReceived = 0;
  std::uint64_t stunBytesReceived = 0;
  std::uint64_t stunSuccessAnswers = 0;
  std::uint64_t stunErrorAnswers = 0;
  std::uint64_t stunBytesSent = 0;
  std::array<std::uint64_t, 6> stunDropped{};

  std::string render(std::size_t connectionsOpen, std::uint64_t connectionsEvicted,
                     std::uint64_t logLinesDropped) const;
  // One line for the log: "requests 200=N 429=N; datagrams sent N".
  std::string summary() const;
};

}  // namespace quorvel::service
