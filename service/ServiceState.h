// SPDX-License-Identifier: Apache-2.0
#pragma once
// What every connection shares. Sessions hold it by shared_ptr, so it lives
// as long as the last of them, whatever order the server and the
// io_context end in.

#include <boost/asio/io_context.hpp>
#include <list>

#include "AnswerPolicy.h"
#include "ConnectionTable.h"
#include "DatagramSender.h"
#include "DeadlineSweep.h"
#include "HostAddresses.h"
#include "PipelineTurns.h"
#include "RateLimiter.h"
#include "ServiceLog.h"
#include "ServiceMetrics.h"
#include "ServiceOptions.h"

namespace quorvel::service {

class MetricsSession;

struct ServiceState {
  ServiceState(boost::asio::io_context& io, ServiceOptions serviceOptions, int logFd);

  bool isTrustedProxy(const boost::asio::ip::address& peer) const;
  // A peer that may connect to a PROXY-protocol listener.
  bool isProxySource(const boost::asio::ip::address& peer) const;

  const ServiceOptions options;
  ServiceLog log;
  RateLimiter rateLimiter;
  DatagramSender datagrams;
  ConnectionTable connections;
  DeadlineSweep deadlines;
  ServiceMetrics metrics;
  HostAddresses hostAddresses;
  PipelineTurns pipelineTurns;
  AnswerPolicy answerPolicy;
  // Open health and metrics connections, oldest first: a bounded few.
  std::list<MetricsSession*> metricsSessions;
  bool stopping = false;
};

}  // namespace quorvel::service
