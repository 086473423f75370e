// SPDX-License-Identifier: Apache-2.0
#pragma once
// Counters for /metrics, in the Prometheus text format.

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

  std::string render(std::size_t connectionsOpen, std::uint64_t connectionsEvicted,
                     std::uint64_t logLinesDropped) const;
  // One line for the log: "requests 200=N 429=N; datagrams sent N".
  std::string summary() const;
};

}  // namespace quorvel::service
