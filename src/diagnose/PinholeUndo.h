// SPDX-License-Identifier: Apache-2.0
#pragma once
// Removes the IPv6 pinhole this run opened, once: at the end of --map, or
// from the stop-request watcher. A router hands back a pinhole that matches
// one it holds already (miniupnpd renews it under its old ID), and no
// protocol lists pinholes; so a pinhole is removed only once a datagram
// came through with it after none came without it, which shows the router
// had none for it before. Any other is left to end with its lease.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "diagnose/BoundedCall.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

class PinholeUndo {
 public:
  explicit PinholeUndo(std::chrono::milliseconds routerLimit) : routerLimit_(routerLimit) {}

  // The request now on its way.
  void expect(std::shared_ptr<RouterGateway> gateway, BoundedCall<MappingChange> add);
  // A datagram came through with the pinhole, and none without it.
  void provenOwn();
  // The pinhole stays (--keep-mapping): a later undo() does nothing.
  void keep();

  // Waits for the request's answer (bounded), then removes the pinhole if it
  // is Quorvel's own: done when removed, leftInPlace when one may remain,
  // neither when none was opened. The first call does the work; later ones
  // return its result.
  MappingChange undo();

 private:
  std::chrono::milliseconds routerLimit_;
  std::mutex mutex_;
  bool finished_ = false;
  bool own_ = false;
  MappingChange result_;
  std::shared_ptr<RouterGateway> gateway_;
  std::optional<BoundedCall<MappingChange>> add_;
};

}  // namespace diagnose
