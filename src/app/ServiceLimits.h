// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the test service says a client may ask of it at once: how many ports
// one range may hold.

#include <string>

struct RangeCap {
  unsigned ports = 0;
  bool stated = false;  // false: the service stated none, and this is the default
};

// Asks the service at `serviceAddress` ("host" or "host:port"); a service
// that does not answer, or predates the question, gets the default.
RangeCap askRangeCap(const std::string& serviceAddress);
