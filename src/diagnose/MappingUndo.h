// SPDX-License-Identifier: Apache-2.0
#pragma once
// Removes the mapping this run asked for, once: at the end of --map, or from
// the stop-request watcher while the check still runs. A request that got no
// answer in time may still have been carried out, so it is undone too.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

class MappingUndo {
 public:
  explicit MappingUndo(std::chrono::milliseconds routerLimit) : routerLimit_(routerLimit) {}

  // Given the add request's answer (empty while none came): why what it made
  // must stay, or empty when it may be removed.
  using WhyLeave = std::function<std::string(const std::optional<MappingChange>& added)>;

  // The add request now on its way.
  void expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> add,
              WhyLeave whyLeave);
  // The mapping stays (--keep-mapping): a later undo() does nothing.
  void keep();

  // Waits for the add request's answer (bounded), then removes what it may
  // have added: done when removed, leftInPlace when something may remain,
  // neither when nothing was added. The first call does the work; later ones
  // return its result.
  MappingChange undo();

 private:
  std::chrono::milliseconds routerLimit_;
  std::mutex mutex_;
  bool finished_ = false;
  MappingChange result_;
  std::shared_ptr<RouterGateway> gateway_;
  std::optional<BoundedCall<MappingChange>> add_;
  WhyLeave whyLeave_;
};

}  // namespace diagnose
