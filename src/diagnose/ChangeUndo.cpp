// SPDX-License-Identifier: Apache-2.0
#include "diagnose/ChangeUndo.h"

namespace diagnose {

// Settles what becomes of one router change, once, whichever thread gets there first. The check
// hands its request over through expect; then keep or undo sets finished_ and stores the result_
// that later undo calls return. The mutex stays locked through undo's waits, so a second caller
// blocks until the first has the result.
void ChangeUndo::expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> request,
                        std::chrono::milliseconds answerWait, WhyLeave whyLeave) {
  std::lock_guard lock(mutex_);
  gateway_ = std::move(gateway);
  // The BoundedCall shares its state with the caller's copy, so both can wait for the same answer.
  request_.emplace(std::move(request));
  answerWait_ = answerWait;
  whyLeave_ = std::move(whyLeave);
}

void ChangeUndo::keep() {
  std::lock_guard lock(mutex_);
  if (finished_) return;  // a stop request dealt with it already
  finished_ = true;
  result_ = {.detail = "kept", .leftInPlace = true};
}

MappingChange ChangeUndo::undo() {
  std::lock_guard lock(mutex_);
  if (finished_) return result_;
  // Set ahead of every return below: a removal that fails is final too and is not tried again.
  finished_ = true;
  if (!gateway_ || !request_) return result_ = {.detail = subject_.nothingAsked};
  auto made = request_->waitUntil(std::chrono::steady_clock::now() + answerWait_);
  if (made && !made->mayHaveBeenDone()) return result_ = {.detail = subject_.nothingMade};
  if (std::string why = whyLeave_ ? whyLeave_(made) : std::string(); !why.empty())
    return result_ = {.detail = why, .leftInPlace = true};
  // The removal may outlive this object when it overruns the limit, so the lambda holds the
  // gateway by shared_ptr and copies the rest instead of capturing this.
  BoundedCall<MappingChange> removal([gateway = gateway_, remove = subject_.remove,
                                      limit = routerLimit_] { return (*gateway.*remove)(limit); });
  auto removed = removal.waitUntil(std::chrono::steady_clock::now() + routerLimit_);
  if (!removed)
    return result_ = {.detail = "the router did not answer the removal within " +
                                std::to_string(routerLimit_.count() / 1000) + " s",
                      .leftInPlace = true};
  // Any answer other than done counts as something left on the router.
  return result_ = {.outcome = removed->outcome,
                    .detail = removed->detail,
                    .leftInPlace = !removed->done()};
}

// The member pointer lets the same undo code serve mappings and pinholes.
ChangeUndo::Subject mappingSubject() {
  return {.nothingAsked = "Quorvel asked for no mapping",
          .nothingMade = "the router added nothing",
          .remove = &RouterGateway::removeMapping};
}

ChangeUndo::Subject pinholeSubject() {
  return {.nothingAsked = "Quorvel opened no pinhole",
          .nothingMade = "the router opened nothing",
          .remove = &RouterGateway::removePinhole};
}

}  // namespace diagnose
