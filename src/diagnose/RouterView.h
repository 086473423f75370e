// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one router protocol found out, and what a mapping request did.

#include <cstdint>
#include <string>

#include "diagnose/CheckedPort.h"
#include "diagnose/RouterProtocol.h"

namespace diagnose {

enum class MappingState {
  Unknown,           // the protocol cannot list mappings (PCP, NAT-PMP) or the router did not say
  None,              // no mapping for the checked UDP port
  ToThisPc,          // the UDP port goes to the same port of this PC
  ToThisPcElsePort,  // the checked UDP port goes to this PC, but to another port
  Disabled,          // a mapping to this PC that is switched off
  ToOtherDevice,     // the checked UDP port goes elsewhere
};

// Why a router that answered gave no external address; the detail says it
// for people.
enum class ExternalAddressGap {
  None,           // it gave one
  NotConnected,   // it says it has none: no connection, or no address of its own
  RouterError,    // it answered the request with an error
  NoAnswer,       // it did not answer the request
  NotInProtocol,  // the protocol names it only with a mapping (PCP)
};

struct RouterView {
  RouterProtocol protocol = RouterProtocol::UpnpIgd;
  bool answered = false;
  std::string failure;        // why it did not answer, when it did not
  std::string nonsense;       // what made its answers unusable, when they were
  std::string router;         // the router's description address or gateway address
  std::string routerAddress;  // its LAN address, to name it
  std::string lanAddress;     // this PC's address towards the router
  std::string externalAddress;
  ExternalAddressGap externalAddressGap = ExternalAddressGap::None;
  std::string externalAddressProblem;  // why the router gave no external address
  MappingState mapping = MappingState::Unknown;
  std::string mappedTo;            // "ADDR:PORT" the mapping goes to
  std::string mappingDescription;  // as the router lists it
  // The other transport (TCP for a UDP check) goes to this PC on the checked
  // port, when the checked one does not.
  bool otherTransportToThisPc = false;
  // The router's IPv6 firewall as UPnP IGDv2 (WANIPv6FirewallControl) reports
  // it; unknown where the router has no such service.
  bool ipv6FirewallKnown = false;
  bool ipv6FirewallEnabled = false;
  bool ipv6PinholesAllowed = false;

  // Answered, and with answers Quorvel can go by.
  bool usable() const { return answered && nonsense.empty(); }
};

// What became of a request to change the router; the detail says it for people.
enum class ChangeOutcome {
  NotAsked,  // nothing could be asked: no router, or none that offers it
  Done,
  NoAnswer,  // no answer in time: the router may still have done it
  Refused,   // the router answered no, or answered with no usable reply
};

struct MappingChange {
  ChangeOutcome outcome = ChangeOutcome::NotAsked;
  std::string detail;  // the router's refusal, or what it granted
  // Additions: the external port granted, when the router names it (it may
  // give another than the checked port when that one is taken).
  std::uint16_t externalPort = 0;
  // Additions: the lease granted, in seconds, when the router names it.
  std::uint32_t leaseSeconds = 0;
  // Additions: the router may have handed back a mapping this PC held before,
  // so removing it could take away the user's own (LeaveInPlace.h).
  bool mayHaveExistedBefore = false;
  // Removals: what may have been added is still on the router, left on
  // purpose or because the removal was not confirmed.
  bool leftInPlace = false;

  bool done() const { return outcome == ChangeOutcome::Done; }
  bool noAnswer() const { return outcome == ChangeOutcome::NoAnswer; }
  // Done, or may have been: what undoing it must not overlook.
  bool mayHaveBeenDone() const { return done() || noAnswer(); }
};

const char* describeMapping(MappingState state);

}  // namespace diagnose
