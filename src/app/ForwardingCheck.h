// SPDX-License-Identifier: Apache-2.0
#pragma once
// One forwarding check, for the window and for every program that reuses
// it: the listener on, the request to the test service, the wait for its
// datagram, the listener off, and what was found as a value. The caller
// shows the check as it goes through a CheckView; nothing is read back
// from what it shows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "check/CheckResult.h"
#include "net/TIdSocketHandle.h"

class EIdCouldNotBindSocket;
class HandOffQueue;
class TIdUDPServer;

struct CheckSettings {
  std::string serviceAddress;  // "host" or "host:port"
  // The family the service is asked over; the listener takes either.
  TIdIPVersion family = TIdIPVersion::Id_IPv4;
  // The local address the request leaves from, and so the one the service
  // answers; empty: the system picks.
  std::string sourceAddress;
  // How much longer than the window's own wait the check listens when the
  // service answered and nothing that counts came; zero in the window.
  std::chrono::milliseconds listenLonger{0};
  // Which datagrams prove the path; every one when empty.
  std::function<bool(const TIdSocketHandle&)> counts;
  // The queue the listener hands its reads to, run by the check itself for
  // a check on a thread of its own; none: the application's messages.
  HandOffQueue* handOffs = nullptr;
};

// Where a check shows itself while it runs, step by step. Every hook runs on
// the user-interface thread; a failure raised in one ends the check.
class CheckView {
 public:
  virtual ~CheckView() = default;
  // Before the listener is switched on.
  virtual void checkStarting() {}
  // Right after the listener is on, before any message is processed.
  virtual void listening() {}
  // The service's reply or the request's failure is in `soFar`.
  virtual void requestEnded([[maybe_unused]] const check::CheckResult& soFar) {}
  // The wait is over; the listener is still on.
  virtual void waitEnded() {}
};

class ForwardingCheck {
 public:
  ForwardingCheck(TIdUDPServer& listener, CheckSettings settings);

  // Runs the check to its end, once per object; datagrams that arrive on a
  // listener switched on before are counted too. A failure to switch the listener on, or one
  // raised by the view, leaves it; a failure of the request is part of the
  // result.
  check::CheckResult run(CheckView& view);

  // The listener's read event, from whoever owns the listener's handler,
  // while this check runs.
  void datagramArrived(const TIdSocketHandle& binding);

 private:
  void askService();
  void listenLonger();
  void processMessages();
  void wait(std::uint32_t ms);

  TIdUDPServer& listener_;
  CheckSettings settings_;
  check::CheckResult result_;
};

// The result of a check that its listener could not start: not run, with
// the program that holds the port when one was found.
check::CheckResult resultOfBindFailure(const EIdCouldNotBindSocket& failure);
