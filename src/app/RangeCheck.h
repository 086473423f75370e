// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --port FIRST-LAST: the single-port check, once per port in
// order, each a request of its own. A request the service refuses for its
// rate (429) is made again after the wait the service names.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/PortHairpinCheck.h"
#include "app/PortRange.h"
#include "app/TcpCheck.h"
#include "check/CheckReport.h"
#include "sys/Transport.h"

struct PortCheck {
  std::uint16_t port = 0;
  check::CheckReport report;                // the single-port check's, as it reports it
  std::optional<TcpFinding> finding;        // with TCP: what the service found
  std::optional<check::PortHolder> server;  // with TCP: the program that answered, if not Quorvel
  unsigned rateLimitWaits = 0;              // how often the service asked to wait first
  // With UDP, once the port was reached: whether the router loops it back.
  std::optional<PortHairpinFinding> hairpin;
};

struct RangeReport {
  sys::Transport transport = sys::Transport::Udp;
  PortRange range;
  std::vector<PortCheck> ports;  // in order, one for each port of the range
};

struct RangeRunner {
  // Checks one port, start to end.
  std::function<PortCheck(std::uint16_t port)> checkPort;
  // Called before each wait the service asked for.
  std::function<void(std::uint16_t port, std::chrono::seconds wait)> waiting;
  std::function<void(std::chrono::seconds)> sleep;
};

RangeReport runRange(sys::Transport transport, PortRange range, const RangeRunner& runner);

// 0 when every port is reachable; else the single check's status of the
// gravest outcome among the ports: 4, then 5, 3 and 1.
int exitStatusOfRange(const RangeReport& report);
