// SPDX-License-Identifier: Apache-2.0
#pragma once
// What UPnP IGD listed for UDP 8014 before any change, kept for the
// PCP/NAT-PMP gateway of the same run: those protocols cannot list mappings,
// and a router hands a mapping this PC held already back as if it were new.
// Safe to use from the gateways' threads.

#include <mutex>
#include <string>

#include "diagnose/RouterView.h"

namespace diagnose {

class MappingWitness {
 public:
  // `routerHost` is the router's address as UPnP found it.
  void record(const std::string& routerHost, MappingState state);
  // What UPnP listed on the router at `routerHost`, or Unknown.
  MappingState stateOn(const std::string& routerHost) const;

 private:
  mutable std::mutex mutex_;
  std::string routerHost_;
  MappingState state_ = MappingState::Unknown;
};

}  // namespace diagnose
