// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --unmap: removes the UDP 8014 mapping to this PC that an
// earlier --map left (--keep-mapping, or a run that could not remove it).

#include <memory>
#include <string>
#include <vector>

#include "diagnose/DiagnoseOptions.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

struct UnmapResult {
  bool removed = false;
  std::string report;  // one line per protocol, then what happened
};

UnmapResult unmap(const DiagnoseOptions& options,
                  std::vector<std::unique_ptr<RouterGateway>> gateways);

}  // namespace diagnose
