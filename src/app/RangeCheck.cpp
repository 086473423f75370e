// SPDX-License-Identifier: Apache-2.0
#include "app/RangeCheck.h"

#include <algorithm>
#include <array>

#include "app/CheckExitStatus.h"

namespace {

using check::CheckOutcome;

// A service that refuses without saying for how long is asked again after
// a minute, its old fixed wait.
constexpr std::chrono::seconds kUnsaidWait{60};
// A client waits what the service asks, but not without end: past these, the
// port counts as not asked.
constexpr std::chrono::seconds kLongestWait{300};
constexpr unsigned kMostWaitsPerPort = 5;

bool rateLimited(const check::CheckResult& result) { return result.httpStatus == 429; }

}  // namespace

RangeReport runRange(sys::Transport transport, PortRange range, const RangeRunner& runner) {
  RangeReport report{transport, range, {}};
  for (unsigned port = range.first; port <= range.last; ++port) {
    const auto checked = static_cast<std::uint16_t>(port);
    PortCheck result = runner.checkPort(checked);
    unsigned waits = 0;
    while (rateLimited(result.report.result) && waits < kMostWaitsPerPort) {
      auto said = result.report.result.retryAfterSeconds;
      std::chrono::seconds wait = said ? std::chrono::seconds(*said) : kUnsaidWait;
      if (wait > kLongestWait) break;
      runner.waiting(checked, wait);
      runner.sleep(wait);
      ++waits;
      result = runner.checkPort(checked);
    }
    result.rateLimitWaits = waits;
    report.ports.push_back(std::move(result));
  }
  return report;
}

int exitStatusOfRange(const RangeReport& report) {
  constexpr std::array kGravestFirst{CheckOutcome::NotRun, CheckOutcome::ServiceNotAsked,
                                     CheckOutcome::FirewallRefused, CheckOutcome::NoData};
  for (CheckOutcome outcome : kGravestFirst)
    if (std::any_of(report.ports.begin(), report.ports.end(), [outcome](const PortCheck& port) {
          return port.report.result.outcome == outcome;
        }))
      return exitStatusOf(outcome);
  return exitStatusOf(CheckOutcome::Reachable);
}
