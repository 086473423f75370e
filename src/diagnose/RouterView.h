// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one router protocol found out, and what a mapping request did.

#include <cstdint>
#include <string>

#include "diagnose/CheckedPort.h"

namespace diagnose {

enum class MappingState {
  Unknown,           // the protocol cannot list mappings (PCP, NAT-PMP) or the router did not say
  None,              // no mapping for UDP 8014
  ToThisPc,          // UDP 8014 goes to this PC's port 8014
  ToThisPcElsePort,  // UDP 8014 goes to this PC, but to another port
  Disabled,          // a mapping to this PC that is switched off
  ToOtherDevice,     // UDP 8014 goes elsewhere
};

struct RouterView {
  std::string protocol;  // "UPnP IGD", "PCP", "NAT-PMP"
  bool answered = false;
  std::string failure;        // why it did not answer, when it did not
  std::string nonsense;       // what made its answers unusable, when they were
  std::string router;         // the router's description address or gateway address
  std::string routerAddress;  // its LAN address, to name it
  std::string lanAddress;     // this PC's address towards the router
  std::string externalAddress;
  std::string externalAddressProblem;  // why the router gave no external address
  MappingState mapping = MappingState::Unknown;
  std::string mappedTo;            // "ADDR:PORT" the mapping goes to
  std::string mappingDescription;  // as the router lists it
  bool tcpToThisPc = false;        // TCP 8014 goes to this PC (when UDP does not)
  // The router's IPv6 firewall as UPnP IGDv2 (WANIPv6FirewallControl) reports
  // it; unknown where the router has no such service.
  bool ipv6FirewallKnown = false;
  bool ipv6FirewallEnabled = false;
  bool ipv6PinholesAllowed = false;

  // Answered, and with answers Quorvel can go by.
  bool usable() const { return answered && nonsense.empty(); }
};

struct MappingChange {
  bool done = false;
  bool timedOut = false;  // no answer in time: the router may still have done it
  std::string detail;     // the router's refusal, or what it granted
  // Additions: the external port granted, when the router names it (it may
  // give another than 8014 when that one is taken).
  std::uint16_t externalPort = 0;
  // Additions: the router may have handed back a mapping this PC held before,
  // so removing it could take away the user's own (LeaveInPlace.h).
  bool mayHaveExistedBefore = false;
  // Removals: what may have been added is still on the router, left on
  // purpose or because the removal was not confirmed.
  bool leftInPlace = false;
};

const char* describeMapping(MappingState state);

}  // namespace diagnose
