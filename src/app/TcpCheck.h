// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --tcp: whether a TCP connection from the internet to a port
// of this machine's public address gets through. Only a listener answers a
// connection: Quorvel listens on the port itself when it is free; when a
// program listens there already, that program answers, and Quorvel names
// it. The test service makes one connection attempt to the address the
// request came from and says what it found.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/CheckReport.h"
#include "check/CheckResult.h"

enum class TcpFinding { Accepted, Refused, TimedOut, None };

struct TcpCheckReport {
  std::vector<std::string> rows;  // UTF-8, for printing only
  std::string status;             // UTF-8, for printing only
  // The service's reply; its outcome is Reachable (accepted), NoData
  // (refused or timed out), ServiceNotAsked, FirewallRefused or NotRun.
  check::CheckResult result;
  TcpFinding finding = TcpFinding::None;    // None unless the service said
  bool listenedItself = false;              // else another program listened
  std::optional<check::PortHolder> server;  // that program, when the system names it
};

TcpCheckReport runTcpCheck(const std::string& serviceAddress, std::uint16_t port);

// Its rows, status and result as every check reports them, for callers that
// take any check (the diagnosis, a range).
inline check::CheckReport asCheckReport(TcpCheckReport& report) {
  return {std::move(report.rows), std::move(report.status), std::move(report.result)};
}

// A stable name for scripts: "accepted", "refused", "timed-out", or none.
const char* tcpFindingKey(TcpFinding finding);
