// SPDX-License-Identifier: Apache-2.0
#include "diagnose/MappingUndo.h"

namespace diagnose {

// Holds one add request and settles its fate once. expect() stores the request and the gateway,
// then either keep() or undo() sets the final result under the same mutex; whichever comes first
// wins, and later calls to undo() return that result.
void MappingUndo::expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> add,
                         WhyLeave whyLeave) {
  std::lock_guard lock(mutex_);
  gateway_ = std::move(gateway);
  add_.emplace(std::move(add));
  whyLeave_ = std::move(whyLeave);
}

void MappingUndo::keep() {
  std::lock_guard lock(mutex_);
  if (finished_) return;  // a stop request removed it already
  finished_ = true;
  result_ = {.detail = "kept", .leftInPlace = true};
}

MappingChange MappingUndo::undo() {
  // Held through both waits, so a second caller blocks until the first has finished and then reads
  // its result.
  std::lock_guard lock(mutex_);
  if (finished_) return result_;
  finished_ = true;
  if (!gateway_ || !add_) return result_ = {.detail = "Quorvel asked for no mapping"};
  // A router that answers late may still add the mapping: give it time, so
  // that the removal does not overtake the addition.
  auto added = add_->waitUntil(std::chrono::steady_clock::now() + 2 * routerLimit_);
  if (added && !added->done && !added->timedOut)
    return result_ = {.detail = "the router added nothing"};
  // Also asked when no answer came; `added` is then empty.
  if (std::string why = whyLeave_ ? whyLeave_(added) : std::string(); !why.empty())
    return result_ = {.detail = why, .leftInPlace = true};
  // The lambda shares ownership of the gateway, so a removal still running cannot outlive it.
  BoundedCall<MappingChange> removal(
      [gateway = gateway_, limit = routerLimit_] { return gateway->removeMapping(limit); });
  auto removed = removal.waitUntil(std::chrono::steady_clock::now() + routerLimit_);
  if (!removed)
    return result_ = {.detail = "the router did not answer the removal within " +
                                std::to_string(routerLimit_.count() / 1000) + " s",
                      .leftInPlace = true};
  return result_ = {
             .done = removed->done, .detail = removed->detail, .leftInPlace = !removed->done};
}

}  // namespace diagnose
