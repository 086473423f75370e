// SPDX-License-Identifier: Apache-2.0
#pragma once
// Removes what one request of this run may have made on the router (the
// IPv4 mapping, or the IPv6 pinhole), once: at the end of --map, or from the
// stop-request watcher while the check still runs. A request that got no
// answer in time may still have been carried out, so it is undone too.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

class ChangeUndo {
 public:
  // What differs between a mapping and a pinhole.
  struct Subject {
    const char* nothingAsked;  // "Quorvel asked for no mapping"
    const char* nothingMade;   // "the router added nothing"
    MappingChange (RouterGateway::*remove)(std::chrono::milliseconds limit);
  };
  ChangeUndo(Subject subject, std::chrono::milliseconds routerLimit)
      : subject_(subject), routerLimit_(routerLimit) {}

  // Given the request's answer (empty while none came): why what it made
  // must stay, or empty when it may be removed.
  using WhyLeave = std::function<std::string(const std::optional<MappingChange>& made)>;

  // The request now on its way; its answer is waited for `answerWait` at most
  // (RouterReplyLimit.h), so that the removal does not overtake it.
  void expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> request,
              std::chrono::milliseconds answerWait, WhyLeave whyLeave);
  // What was made stays (--keep-mapping): a later undo() does nothing.
  void keep();

  // Waits for the request's answer (bounded), then removes what it may have
  // made: done when removed, leftInPlace when something may remain, neither
  // when nothing was made. The first call does the work; later ones return
  // its result.
  MappingChange undo();

 private:
  Subject subject_;
  std::chrono::milliseconds routerLimit_;
  std::mutex mutex_;
  bool finished_ = false;
  MappingChange result_;
  std::shared_ptr<RouterGateway> gateway_;
  std::optional<BoundedCall<MappingChange>> request_;
  std::chrono::milliseconds answerWait_{0};
  WhyLeave whyLeave_;
};

// The IPv4 mapping of UDP 8014 to this PC.
ChangeUndo::Subject mappingSubject();
// The IPv6 pinhole for UDP 8014 to this PC.
ChangeUndo::Subject pinholeSubject();

}  // namespace diagnose
