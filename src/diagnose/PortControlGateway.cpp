// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PortControlGateway.h"

#include <algorithm>
#include <string>

#include "net/AddressText.h"
#include "sys/DefaultRoute.h"
#include "sys/Resolver.h"
#include "sys/SocketErrorText.h"

namespace diagnose {

namespace {

// A router that speaks PCP alone never answers NAT-PMP's external address
// request; this much of the limit is spent finding that out.
constexpr std::chrono::milliseconds kExternalAddressWaitBesidePcp{1000};

using Clock = std::chrono::steady_clock;

// The family keeps its default value, so the text is right only while that default is IPv4.
std::string ipv4Text(const std::array<std::uint8_t, 4>& bytes) {
  sys::IpAddress address;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return addressText(address);
}

}  // namespace

// discover() has to succeed before addMapping() and removeMapping() can work, as it sets client_.
// Pinholes go through a client of their own, ipv6Client_, which addPinhole() sets. Adding and
// removing must share a client, because the PCP nonce that entitles it to delete lives there.
PortControlGateway::PortControlGateway(std::uint16_t port, sys::Transport transport)
    : port_(port), transport_(transport) {}
PortControlGateway::~PortControlGateway() = default;

// The atomic load lets another thread ask for the protocol while a call here is changing it.
RouterProtocol PortControlGateway::protocol() const { return protocol_.load(); }

// Callers deal with Answered themselves; it is listed only to make the switch complete. A failed
// socket is described by its own error, without naming the router.
std::string PortControlGateway::noAnswer(const PortControlAnswer& answer) const {
  switch (answer.end) {
    case ExchangeEnd::PortClosed:
      return router_ + " speaks neither PCP nor NAT-PMP (UDP " + std::to_string(pcp::kServerPort) +
             " is closed)";
    case ExchangeEnd::Failed:
      return sys::socketErrorLine(answer.socketError);
    case ExchangeEnd::NoAnswer:
    case ExchangeEnd::Answered:
      break;
  }
  return "no answer from " + router_ + " (" + protocolName(protocol()) + ")";
}

// Fills the view step by step and returns early with failure set when a step fails. The new client
// stays local until the end, so a failed run leaves an earlier client_ in place.
RouterView PortControlGateway::discover(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  RouterView view;
  view.protocol = protocol();
  auto gateway = sys::defaultGatewayIpv4();
  if (!gateway) {
    view.failure = "no default gateway";
    return view;
  }
  router_ = view.router = view.routerAddress = addressText(*gateway);
  auto lan = sys::localAddressTowards(*gateway);
  if (!lan) {
    view.failure = "no route to the default gateway " + router_;
    return view;
  }
  view.lanAddress = addressText(*lan);
  auto client =
      std::make_unique<PortControlClient>(sys::Endpoint{*gateway, pcp::kServerPort}, *lan);
  PortControlAnswer announced = client->announce(deadline);
  // Only the lack of an answer counts as failure. A server that answers ANNOUNCE with a PCP error
  // has still shown that it is there, so discovery goes on.
  if (announced.end != ExchangeEnd::Answered) {
    view.failure = noAnswer(announced);
    return view;
  }
  if (client->protocol() == PortControlProtocol::NatPmp) protocol_ = RouterProtocol::NatPmp;
  view.protocol = protocol();
  view.answered = true;

  // PCP tells the external address only with a mapping; a router that also
  // speaks NAT-PMP tells it on request, as a NAT-PMP-only one does.
  bool besidePcp = client->protocol() == PortControlProtocol::Pcp;
  // With 5 s left, a PCP router gets 1 s for this, enough for NAT-PMP sends at about 0, 250 and
  // 750 ms. With 400 ms left, the minimum keeps it to 400 ms.
  auto addressDeadline =
      besidePcp ? std::min(deadline, Clock::now() + kExternalAddressWaitBesidePcp) : deadline;
  PortControlAnswer external = client->externalAddress(addressDeadline);
  if (external.granted && external.externalAddress)
    view.externalAddress = ipv4Text(*external.externalAddress);
  else if (!external.refusal.empty()) {
    // Tested before besidePcp, so that a PCP router which does answer in NAT-PMP, but with an
    // error, has that error reported.
    view.externalAddressGap = ExternalAddressGap::RouterError;
    view.externalAddressProblem = "the router gave no external address: " + external.refusal;
  } else if (besidePcp) {
    // Silence is normal for a router that speaks PCP alone, so it gets a gap of its own rather
    // than NoAnswer.
    view.externalAddressGap = ExternalAddressGap::NotInProtocol;
    view.externalAddressProblem =
        "PCP names the external address only with a mapping, and the router did not answer "
        "NAT-PMP's request for it";
  } else {
    view.externalAddressGap = ExternalAddressGap::NoAnswer;
    view.externalAddressProblem = "no answer to the external address request";
  }
  // Kept for the mapping calls, along with the protocol, nonce and epoch it has gathered.
  client_ = std::move(client);
  return view;
}

MappingChange PortControlGateway::addMapping(std::uint32_t leaseSeconds,
                                             std::chrono::milliseconds limit) {
  if (!client_) return {.detail = "no router answered"};
  PortControlAnswer answer = client_->map(transport_, port_, leaseSeconds, Clock::now() + limit);
  // map() may have changed to NAT-PMP on its own, so the protocol is read again before noAnswer()
  // puts its name into a message.
  protocol_ = client_->protocol() == PortControlProtocol::NatPmp ? RouterProtocol::NatPmp
                                                                 : RouterProtocol::Pcp;
  // Silence is kept apart from other failures because the router may have made the mapping and
  // only its reply got lost. A closed port or a failed socket leaves outcome at its default.
  if (answer.end == ExchangeEnd::NoAnswer)
    return {.outcome = ChangeOutcome::NoAnswer, .detail = noAnswer(answer)};
  if (answer.end != ExchangeEnd::Answered) return {.detail = noAnswer(answer)};
  if (!answer.granted)
    return {.outcome = ChangeOutcome::Refused, .detail = "the router refused: " + answer.refusal};
  // Port and lease come from the answer, not from the request, as the router may grant other
  // values. For port 4500 and 3600 s the text ends in "4500 -> this PC:4500 for 3600 s".
  MappingChange change{.outcome = ChangeOutcome::Done,
                       .detail = std::string(sys::transportName(transport_)) + " " +
                                 std::to_string(answer.externalPort) +
                                 " -> this PC:" + std::to_string(port_) + " for " +
                                 std::to_string(answer.lifetime) + " s",
                       .externalPort = answer.externalPort,
                       .leaseSeconds = answer.lifetime};
  // If 4500 was asked for and 4501 granted, the mapping still counts as done, but whoever connects
  // from outside must use 4501, so the text says so.
  if (answer.externalPort != port_)
    change.detail += " (the router gave external port " + std::to_string(answer.externalPort) +
                     ", not " + std::to_string(port_) + ": another device probably holds " +
                     std::to_string(port_) + ")";
  return change;
}

// Lifetime 0 ends what `client` mapped of the checked port, whatever its
// external port (PCP: only with the nonce that made it).
MappingChange PortControlGateway::removeWith(PortControlClient& client,
                                             std::chrono::milliseconds limit) const {
  PortControlAnswer answer = client.map(transport_, port_, 0, Clock::now() + limit);
  // Asked before the answer is looked at: once the router has lost its mappings, a refusal or a
  // missing reply no longer matters.
  if (client.routerLostState())
    return {.outcome = ChangeOutcome::Done,
            .detail = "the router restarted and dropped it already"};
  if (answer.end != ExchangeEnd::Answered) return {.detail = noAnswer(answer)};
  if (!answer.granted)
    return {.outcome = ChangeOutcome::Refused, .detail = "the router refused: " + answer.refusal};
  return {.outcome = ChangeOutcome::Done, .detail = "removed"};
}

MappingChange PortControlGateway::removeMapping(std::chrono::milliseconds limit) {
  if (!client_) return {.detail = "no router answered"};
  return removeWith(*client_, limit);
}

// Needs no discover() first: it looks up the IPv6 gateway itself and sends the MAP request without
// an ANNOUNCE. `address` becomes both the client named in the request and the source it is sent
// from, so it must be an address of this PC.
MappingChange PortControlGateway::addPinhole(const std::string& address, std::uint32_t leaseSeconds,
                                             std::chrono::milliseconds limit) {
  auto gateway = sys::defaultGatewayIpv6();
  if (!gateway) return {.detail = "this PC has no IPv6 default gateway to ask"};
  ipv6Router_ = canonicalAddressText(*gateway);
  sys::IpAddress lan;
  if (sys::resolveIpv6(address, lan) != sys::kNoError)
    return {.detail = "not an IPv6 address: " + address};
  auto client = std::make_unique<PortControlClient>(sys::Endpoint{*gateway, pcp::kServerPort}, lan);
  PortControlAnswer answer = client->map(transport_, port_, leaseSeconds, Clock::now() + limit);
  // Stored before the answer is examined. If the reply was lost but the pinhole was opened,
  // removePinhole() can still ask for its deletion with the same nonce.
  ipv6Client_ = std::move(client);
  if (answer.end == ExchangeEnd::NoAnswer)
    return {.outcome = ChangeOutcome::NoAnswer,
            .detail = "no answer from " + ipv6Router_ + " (PCP)"};
  if (answer.end == ExchangeEnd::PortClosed)
    return {.detail = ipv6Router_ + " does not speak PCP over IPv6 (UDP " +
                      std::to_string(pcp::kServerPort) + " is closed)"};
  if (answer.end != ExchangeEnd::Answered) return {.detail = noAnswer(answer)};
  // Tested before granted, because map() falls back to NAT-PMP by itself and a mapping granted
  // that way is not an IPv6 pinhole.
  if (ipv6Client_->protocol() == PortControlProtocol::NatPmp)
    return {.detail = ipv6Router_ + " speaks only NAT-PMP, which has no IPv6"};
  if (!answer.granted)
    return {.outcome = ChangeOutcome::Refused, .detail = "the router refused: " + answer.refusal};
  return {.outcome = ChangeOutcome::Done,
          .detail = std::string(sys::transportName(transport_)) + " " + std::to_string(port_) +
                    " to [" + address + "]:" + std::to_string(port_) + " for " +
                    std::to_string(answer.lifetime) + " s (asked of " + ipv6Router_ + ")",
          .externalPort = answer.externalPort};
}

// ipv6Client_ is there once addPinhole() has called map(), whatever came of it, so a removal is
// tried even after a refusal or a timeout.
MappingChange PortControlGateway::removePinhole(std::chrono::milliseconds limit) {
  if (!ipv6Client_) return {.detail = "no pinhole to remove"};
  return removeWith(*ipv6Client_, limit);
}

}  // namespace diagnose
