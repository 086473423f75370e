// SPDX-License-Identifier: Apache-2.0
#include "app/ServiceLimits.h"

#include "app/ServiceRequest.h"
#include "check/RangeWire.h"

// A stated cap needs both a complete 200 reply and a body that rangePortsOf can read; otherwise
// the default is returned, marked unstated.
RangeCap askRangeCap(const std::string& serviceAddress) {
  check::CheckResult asked;
  askTestService(serviceAddress, check::limitsRequestTarget(), TIdIPVersion::Id_IPv4, asked);
  if (asked.serviceAnswered())
    if (auto ports = check::rangePortsOf(asked.body)) return {*ports, true};
  return {check::kDefaultRangePorts, false};
}
