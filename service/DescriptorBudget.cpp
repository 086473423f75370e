// SPDX-License-Identifier: Apache-2.0
#include "DescriptorBudget.h"

#include <sys/resource.h>

#include <stdexcept>
#include <string>

#include "MetricsSession.h"

namespace quorvel::service {

namespace {
// Standard streams, the event loop's own descriptors, the signal pipe, the
// netlink socket that lists the host's addresses, and the connection that is
// accepted before the table evicts for it.
constexpr std::size_t kProcessMargin = 16;

std::size_t fixedDescriptors(const ServiceOptions& options) {
  // Each STUN address is up to four sockets: two addresses, two ports.
  std::size_t listeners = options.listen.size() + options.listenProxy.size() +
                          options.metricsListen.size() + 4 * options.stunListen.size();
  std::size_t metricsConnections = options.metricsListen.empty() ? 0 : MetricsSession::kMaxSessions;
  return 2 * options.udpSocketsPerFamily + listeners + metricsConnections + kProcessMargin;
}
}  // namespace

std::size_t descriptorsNeeded(const ServiceOptions& options) {
  // Each connection may hold one connection attempt for its client besides.
  return 2 * options.maxConnections + fixedDescriptors(options);
}

void reserveDescriptors(const ServiceOptions& options) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t needed = descriptorsNeeded(options);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed ? needed : limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return;
  std::size_t fixed = fixedDescriptors(options);
  // Each slot takes two: its connection and its connection attempt.
  std::string lower = limit.rlim_cur > fixed + 1 ? "lower --max-connections to " +
                                                       std::to_string((limit.rlim_cur - fixed) / 2)
                                                 : "lower --max-connections and --udp-sockets";
  throw std::runtime_error("--max-connections " + std::to_string(options.maxConnections) +
                           " needs " + std::to_string(needed) + " open files, but the limit is " +
                           std::to_string(limit.rlim_cur) + " (hard limit " +
                           (limit.rlim_max == RLIM_INFINITY ? std::string("unlimited")
                                                            : std::to_string(limit.rlim_max)) +
                           "): " + lower + ", or raise the limit (ulimit -n, LimitNOFILE=)");
}

}  // namespace quorvel::service
