// SPDX-License-Identifier: Apache-2.0
#include "ServiceMetrics.h"

#include "StunAnswer.h"

namespace quorvel::service {

// Turns the service's counters into text in two forms: the full page for a Prometheus scrape and
// one line for the log. Both functions are const and reset nothing, so the numbers are running
// totals and either may be called at any time. The page joins the counters held here with three
// numbers the caller passes in. The dropped-datagram array is indexed by StunDrop, and this check
// stops the build when its length and the number of reasons differ.
static_assert(std::tuple_size_v<decltype(ServiceMetrics::stunDropped)> == kStunDropReasons);

namespace {
// Appends one unlabelled metric: the HELP line, the TYPE line and a single sample, each ended by a
// newline as the text format requires. Metrics with labels are written out in render(), where
// several samples share one header.
void metric(std::string& out, const char* name, const char* type, const char* help,
            std::uint64_t value) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
         name + " " + std::to_string(value) + "\n";
}
}  // namespace

std::string ServiceMetrics::render(std::size_t connectionsOpen, std::uint64_t connectionsEvicted,
                                   std::uint64_t logLinesDropped) const {
  // The header stands outside the loop because a metric name may have only one HELP and one TYPE
  // line, however many statuses follow.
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
  metric(out, "quorvel_stun_datagrams_received_total", "counter",
         "Datagrams received on the STUN sockets.", stunReceived);
  metric(out, "quorvel_stun_bytes_received_total", "counter",
         "Bytes of the datagrams received on the STUN sockets.", stunBytesReceived);
  out +=
      "# HELP quorvel_stun_answers_total STUN answers sent, by kind.\n"
      "# TYPE quorvel_stun_answers_total counter\n"
      "quorvel_stun_answers_total{kind=\"success\"} " +
      std::to_string(stunSuccessAnswers) + "\nquorvel_stun_answers_total{kind=\"error\"} " +
      std::to_string(stunErrorAnswers) + "\n";
  metric(out, "quorvel_stun_bytes_sent_total", "counter", "Bytes of the STUN answers sent.",
         stunBytesSent);
  out +=
      "# HELP quorvel_stun_dropped_total STUN datagrams left unanswered, by reason.\n"
      "# TYPE quorvel_stun_dropped_total counter\n";
  // Reasons with a count of zero are written too, so each series exists from the first scrape. The
  // cast needs the StunDrop values to run from 0 without gaps.
  for (std::size_t i = 0; i < stunDropped.size(); ++i)
    out += std::string("quorvel_stun_dropped_total{reason=\"") +
           stunDropName(static_cast<StunDrop>(i)) + "\"} " + std::to_string(stunDropped[i]) + "\n";
  return out;
}

std::string ServiceMetrics::summary() const {
  std::string out = "requests";
  // With no requests and no STUN traffic the line reads "requests none; datagrams sent 0".
  if (requestsByStatus.empty()) out += " none";
  for (auto [status, count] : requestsByStatus)
    out += " " + std::to_string(status) + "=" + std::to_string(count);
  out += "; datagrams sent " + std::to_string(datagramsSent);
  // The STUN part is left out until a datagram arrives. The answered figure adds both kinds, so 5
  // successes and 2 errors read as 7.
  if (stunReceived != 0)
    out += "; STUN received " + std::to_string(stunReceived) + ", answered " +
           std::to_string(stunSuccessAnswers + stunErrorAnswers);
  return out;
}

}  // namespace quorvel::service
