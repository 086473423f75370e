// SPDX-License-Identifier: Apache-2.0
#pragma once
// Removes the mapping this run asked for, once: at the end of --map, or from
// the stop-request watcher while the check still runs. A request that got no
// answer in time may still have been carried out, so it is undone too.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

class MappingUndo {
 public:
  explicit MappingUndo(std::chrono::milliseconds routerLimit) : routerLimit_(routerLimit) {}

  // The add request now on its way. `whyKeep` non-empty: Quorvel cannot tell
  // whether the mapping existed before, so removing it could destroy the
  // user's own; it is then left in place, and `whyKeep` says so.
  void expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> add,
              std::string whyKeep);
  // The mapping stays (--keep-mapping): a later undo() does nothing.
  void keep();

  struct Result {
    bool mayHaveAdded = false;  // false: nothing was added, so nothing to remove
    bool removed = false;
    std::string detail;
  };
  // Waits for the add request's answer (bounded), then removes what it may
  // have added. The first call does the work; later ones return its result.
  Result undo();

 private:
  std::chrono::milliseconds routerLimit_;
  std::mutex mutex_;
  bool finished_ = false;
  Result result_;
  std::shared_ptr<RouterGateway> gateway_;
  std::optional<BoundedCall<MappingChange>> add_;
  std::string whyKeep_;
};

}  // namespace diagnose
