// SPDX-License-Identifier: Apache-2.0
#include "diagnose/MappingWitness.h"

namespace diagnose {

// Keeps the last recorded listing with its router, under a mutex; stateOn() answers only for that
// router.
void MappingWitness::record(const std::string& routerHost, MappingState state) {
  std::lock_guard lock(mutex_);
  routerHost_ = routerHost;
  state_ = state;
}

MappingState MappingWitness::stateOn(const std::string& routerHost) const {
  std::lock_guard lock(mutex_);
  // Two unknown hosts would otherwise match as equal.
  return !routerHost.empty() && routerHost == routerHost_ ? state_ : MappingState::Unknown;
}

}  // namespace diagnose
