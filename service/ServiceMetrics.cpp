// SPDX-License-Identifier: Apache-2.0
#include "ServiceMetrics.h"

namespace quorvel::service {

namespace {
void metric(std::string& out, const char* name, const char* type, const char* help,
            std::uint64_t value) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
         name + " " + std::to_string(value) + "\n";
}
}  // namespace

std::string ServiceMetrics::render(std::size_t connectionsOpen, std::uint64_t connectionsEvicted,
                                   std::uint64_t logLinesDropped) const {
  std::string out =
      "# HELP quorvel_requests_total Requests answered, by HTTP status.\n"
      "# TYPE quorvel_requests_total counter\n";
  for (auto [status, count] : requestsByStatus)
    out += "quorvel_requests_total{status=\"" + std::to_string(status) + "\"} " +
           std::to_string(count) + "\n";
  metric(out, "quorvel_datagrams_sent_total", "counter", "UDP datagrams sent.", datagramsSent);
  metric(out, "quorvel_tcp_connection_attempts_total", "counter",
         "TCP connection attempts to clients that asked for one.", connectionAttempts);
  metric(out, "quorvel_rate_limited_total", "counter", "Requests refused by the rate limit.",
         rateLimited);
  metric(out, "quorvel_connections_open", "gauge", "Client connections open now.", connectionsOpen);
  metric(out, "quorvel_connections_accepted_total", "counter", "Client connections accepted.",
         connectionsAccepted);
  metric(out, "quorvel_connections_refused_total", "counter",
         "Client connections closed at once by a connection cap.", connectionsRefused);
  metric(out, "quorvel_connections_evicted_total", "counter",
         "Idle or unfinished connections closed to make room for a new one.", connectionsEvicted);
  metric(out, "quorvel_log_lines_dropped_total", "counter",
         "Log lines dropped because the log reader fell behind or went away.", logLinesDropped);
  return out;
}

std::string ServiceMetrics::summary() const {
  std::string out = "requests";
  if (requestsByStatus.empty()) out += " none";
  for (auto [status, count] : requestsByStatus)
    out += " " + std::to_string(status) + "=" + std::to_string(count);
  return out + "; datagrams sent " + std::to_string(datagramsSent);
}

}  // namespace quorvel::service
