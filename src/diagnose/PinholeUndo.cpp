// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PinholeUndo.h"

namespace diagnose {

// The four methods share one mutex, and undo() holds it through its waits, so a second caller
// blocks until the first result is stored and then gets a copy. finished_ records whichever of
// keep() and undo() comes first. expect() has to precede undo(), which otherwise settles for good
// on having opened nothing.
void PinholeUndo::expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> add) {
  std::lock_guard lock(mutex_);
  gateway_ = std::move(gateway);
  add_.emplace(std::move(add));
}

void PinholeUndo::provenOwn() {
  std::lock_guard lock(mutex_);
  own_ = true;
}

void PinholeUndo::keep() {
  std::lock_guard lock(mutex_);
  if (finished_) return;  // a stop request dealt with it already
  finished_ = true;
  result_ = {.detail = "kept", .leftInPlace = true};
}

MappingChange PinholeUndo::undo() {
  std::lock_guard lock(mutex_);
  if (finished_) return result_;
  finished_ = true;
  if (!gateway_ || !add_) return result_ = {.detail = "Quorvel opened no pinhole"};
  // Its answer comes within the search and one reply limit; wait for it, so
  // that the removal does not overtake the request.
  auto added = add_->waitUntil(std::chrono::steady_clock::now() + 3 * routerLimit_);
  // A missing answer or a timeout passes on, because the router may have opened the pinhole all
  // the same.
  if (added && !added->done && !added->timedOut)
    return result_ = {.detail = "the router opened nothing"};
  // provenOwn() counts only if it took the lock before this call did.
  if (!own_)
    return result_ = {.detail =
                          "the router may have handed back a pinhole this PC had before "
                          "(nothing came through with it), so Quorvel leaves it in place; "
                          "it ends with its lease",
                      .leftInPlace = true};
  // The lambda owns copies of the pointer and the limit, so it needs nothing of this object if it
  // outlasts the wait below.
  BoundedCall<MappingChange> removal(
      [gateway = gateway_, limit = routerLimit_] { return gateway->removePinhole(limit); });
  auto removed = removal.waitUntil(std::chrono::steady_clock::now() + routerLimit_);
  if (!removed)
    return result_ = {.detail = "the router did not answer the removal within " +
                                std::to_string(routerLimit_.count() / 1000) + " s",
                      .leftInPlace = true};
  return result_ = {
             .done = removed->done, .detail = removed->detail, .leftInPlace = !removed->done};
}

}  // namespace diagnose
