// SPDX-License-Identifier: Apache-2.0
#pragma once
// What every connection shares. Sessions hold it by shared_ptr, so it lives
// as long as the last of them, whatever order the server and the
// io_context end in.

#include <boost/asio/io_context.hpp>

#include "ConnectionTable.h"
#include "DatagramSender.h"
#include "RateLimiter.h"
#include "ServiceLog.h"
#include "ServiceMetrics.h"
#include "ServiceOptions.h"

namespace quorvel::service {

struct ServiceState {
  ServiceState(boost::asio::io_context& io, ServiceOptions serviceOptions, int logFd);

  bool isTrustedProxy(const boost::asio::ip::address& peer) const;

  const ServiceOptions options;
  ServiceLog log;
  RateLimiter rateLimiter;
  DatagramSender datagrams;
  ConnectionTable connections;
  ServiceMetrics metrics;
};

}  // namespace quorvel::service
