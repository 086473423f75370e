// SPDX-License-Identifier: Apache-2.0
#include "app/ForwardingCheck.h"

#include <memory>

#include "app/ServiceRequest.h"
#include "app/Utility.h"
#include "check/ServiceWire.h"
#include "forms/Application.h"
#include "forms/HandOffQueue.h"
#include "net/EIdException.h"
#include "net/EIdSocketError.h"
#include "net/TIdUDPServer.h"
#include "sys/Clock.h"
#include "sys/SocketErrorCodes.h"

namespace {

using check::CheckOutcome;
using check::FailureKind;

// The wait for datagrams after the request.
constexpr std::uint32_t kDatagramWaitMs = 100;
// The longer wait goes in slices, so that a datagram ends it early.
constexpr std::uint32_t kListenSliceMs = 10;

CheckOutcome outcomeOf(const check::CheckResult& result) {
  if (result.datagramCounted()) return CheckOutcome::Reachable;
  // The code decides, never the message: a reply's status line may hold
  // "10013" too.
  if (result.failure && result.failure->kind == FailureKind::Socket &&
      result.failure->socketError == sys::socket_error::kAccessDenied)
    return CheckOutcome::FirewallRefused;
  return result.serviceAnswered() ? CheckOutcome::NoData : CheckOutcome::ServiceNotAsked;
}

}  // namespace

ForwardingCheck::ForwardingCheck(TIdUDPServer& listener, CheckSettings settings)
    : listener_(listener), settings_(std::move(settings)) {}

check::CheckResult ForwardingCheck::run(CheckView& view) {
  view.checkStarting();
  listener_.SetActive(true);  // a failure here leaves the check
  // No messages between switching on and this: every later datagram counts.
  view.listening();
  processMessages();

  askService();
  view.requestEnded(result_);

  processMessages();
  wait(kDatagramWaitMs);
  if (settings_.listenLonger.count() > 0 && result_.serviceAnswered() && !result_.datagramCounted())
    listenLonger();
  view.waitEnded();
  // A read event already handed over still runs inside the switch-off.
  listener_.SetActive(false);
  result_.outcome = outcomeOf(result_);
  return result_;
}

void ForwardingCheck::askService() {
  // The datagram is asked for the port the listener takes, whichever it is.
  askTestService(settings_.serviceAddress, check::requestTarget(listener_.DefaultPort),
                 settings_.family, result_, settings_.sourceAddress);
}

void ForwardingCheck::listenLonger() {
  for (auto waited = std::chrono::milliseconds(0);
       waited < settings_.listenLonger && !result_.datagramCounted();
       waited += std::chrono::milliseconds(kListenSliceMs))
    wait(kListenSliceMs);
  result_.lateDatagram = result_.datagramCounted();
}

void ForwardingCheck::processMessages() {
  if (settings_.handOffs)
    settings_.handOffs->RunPending();
  else
    Application->ProcessMessages();
}

void ForwardingCheck::wait(std::uint32_t ms) {
  if (!settings_.handOffs) return Delay(ms);
  const std::uint32_t start = sys::tickCount();
  do {
    settings_.handOffs->RunPending();
    sys::sleepMs(1);
  } while (static_cast<std::uint32_t>(sys::tickCount() - start) < ms);
}

void ForwardingCheck::datagramArrived(const TIdSocketHandle& binding) {
  result_.datagrams.push_back({.address = binding.PeerIP,
                               .port = binding.PeerPort,
                               .family = binding.IPVersion == TIdIPVersion::Id_IPv6
                                             ? check::IpFamily::IPv6
                                             : check::IpFamily::IPv4,
                               .counted = !settings_.counts || settings_.counts(binding)});
}

check::CheckResult resultOfBindFailure(const EIdCouldNotBindSocket& failure) {
  check::CheckResult result;
  if (const auto& owner = failure.Owner())
    result.portHolder = check::PortHolder{owner->processId, owner->program};
  return result;
}
