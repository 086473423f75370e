// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PortControlGateway.h"

#include <algorithm>
#include <string>

#include "net/AddressText.h"
#include "sys/DefaultRoute.h"
#include "sys/SocketErrorText.h"

namespace diagnose {

namespace {

constexpr char kPcp[] = "PCP";
constexpr char kNatPmp[] = "NAT-PMP";
// A router that speaks PCP alone never answers NAT-PMP's external address
// request; this much of the limit is spent finding that out.
constexpr std::chrono::milliseconds kExternalAddressWaitBesidePcp{1000};

using Clock = std::chrono::steady_clock;

std::string ipv4Text(const std::array<std::uint8_t, 4>& bytes) {
  sys::IpAddress address;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return addressText(address);
}

}  // namespace

PortControlGateway::PortControlGateway(std::shared_ptr<MappingWitness> witness)
    : protocol_(kPcp), witness_(std::move(witness)) {}
PortControlGateway::~PortControlGateway() = default;

const char* PortControlGateway::protocol() const { return protocol_.load(); }

std::string PortControlGateway::noAnswer(const PortControlAnswer& answer) const {
  switch (answer.end) {
    case ExchangeEnd::PortClosed:
      return router_ + " speaks neither PCP nor NAT-PMP (UDP " + std::to_string(pcp::kServerPort) +
             " is closed)";
    case ExchangeEnd::Failed:
      return "socket error " + std::to_string(answer.socketError) + " (" +
             std::string(sys::socketErrorText(answer.socketError)) + ")";
    case ExchangeEnd::NoAnswer:
    case ExchangeEnd::Answered:
      break;
  }
  return "no answer from " + router_ + " (" + protocol() + ")";
}

RouterView PortControlGateway::discover(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  RouterView view;
  view.protocol = protocol();
  auto gateway = sys::defaultGatewayIpv4();
  if (!gateway) {
    view.failure = "no default gateway";
    return view;
  }
  router_ = view.router = addressText(*gateway);
  auto lan = sys::localAddressTowards(*gateway);
  if (!lan) {
    view.failure = "no route to the default gateway " + router_;
    return view;
  }
  view.lanAddress = addressText(*lan);
  auto client =
      std::make_unique<PortControlClient>(sys::Endpoint{*gateway, pcp::kServerPort}, *lan);
  PortControlAnswer announced = client->announce(deadline);
  if (announced.end != ExchangeEnd::Answered) {
    view.failure = noAnswer(announced);
    return view;
  }
  if (client->protocol() == PortControlProtocol::NatPmp) protocol_ = kNatPmp;
  view.protocol = protocol();
  view.answered = true;

  // PCP tells the external address only with a mapping; a router that also
  // speaks NAT-PMP tells it on request, as a NAT-PMP-only one does.
  bool besidePcp = client->protocol() == PortControlProtocol::Pcp;
  auto addressDeadline =
      besidePcp ? std::min(deadline, Clock::now() + kExternalAddressWaitBesidePcp) : deadline;
  PortControlAnswer external = client->externalAddress(addressDeadline);
  if (external.granted && external.externalAddress)
    view.externalAddress = ipv4Text(*external.externalAddress);
  else if (!external.refusal.empty())
    view.externalAddressProblem = "the router gave no external address: " + external.refusal;
  else if (besidePcp)
    view.externalAddressProblem =
        "PCP names the external address only with a mapping, and the router did not answer "
        "NAT-PMP's request for it";
  else
    view.externalAddressProblem = "no answer to the external address request";
  client_ = std::move(client);
  return view;
}

void PortControlGateway::noteMappingBefore(MappingState state) {
  toldFreeBefore_ = state == MappingState::None;
}

bool PortControlGateway::freeBefore() const {
  return toldFreeBefore_ || (witness_ && witness_->stateOn(router_) == MappingState::None);
}

MappingChange PortControlGateway::addMapping(std::uint32_t leaseSeconds,
                                             std::chrono::milliseconds limit) {
  if (!client_) return {false, "no router answered"};
  PortControlAnswer answer = client_->mapUdp(kCheckedPort, leaseSeconds, Clock::now() + limit);
  protocol_ = client_->protocol() == PortControlProtocol::NatPmp ? kNatPmp : kPcp;
  if (answer.end != ExchangeEnd::Answered) return {false, noAnswer(answer)};
  if (!answer.granted) return {false, "the router refused: " + answer.refusal};
  mappingAdded_ = true;
  grantedLifetime_ = answer.lifetime;
  grantedPort_ = answer.externalPort;
  MappingChange change{true, "UDP " + std::to_string(answer.externalPort) +
                                 " -> this PC:" + std::to_string(kCheckedPort) + " for " +
                                 std::to_string(answer.lifetime) + " s"};
  change.externalPort = answer.externalPort;
  // UPnP vouched for external port 8014 only: a mapping of this PC's port
  // 8014 from another external port may have been there all along.
  change.mayHaveExistedBefore = !freeBefore() || answer.externalPort != kCheckedPort;
  if (answer.externalPort != kCheckedPort)
    change.detail += " (the router gave external port " + std::to_string(answer.externalPort) +
                     ", not " + std::to_string(kCheckedPort) + ": another device probably holds " +
                     std::to_string(kCheckedPort) + ")";
  return change;
}

MappingChange PortControlGateway::removeMapping(std::chrono::milliseconds limit) {
  if (!client_ || !mappingAdded_) return {false, "Quorvel added no mapping"};
  mappingAdded_ = false;
  if (!freeBefore() || grantedPort_ != kCheckedPort) {
    MappingChange left{false, std::string("left in place: ") + protocol() +
                                  " cannot tell whether this PC held the mapping before (the "
                                  "router hands an existing one back as if new); it lapses "
                                  "after " +
                                  std::to_string(grantedLifetime_) + " s"};
    left.leftInPlace = true;
    return left;
  }
  PortControlAnswer answer = client_->mapUdp(kCheckedPort, 0, Clock::now() + limit);
  if (client_->routerLostState()) return {true, "the router restarted and dropped it already"};
  if (answer.end != ExchangeEnd::Answered) return {false, noAnswer(answer)};
  if (!answer.granted) return {false, "the router refused: " + answer.refusal};
  return {true, "removed"};
}

}  // namespace diagnose
