// SPDX-License-Identifier: Apache-2.0
#pragma once
// What one router protocol found out, and what a mapping request did.

#include <cstdint>
#include <string>

namespace diagnose {

constexpr std::uint16_t kCheckedPort = 8014;

enum class MappingState {
  Unknown,        // the protocol cannot list mappings (NAT-PMP) or the router did not say
  None,           // no mapping for UDP 8014
  ToThisPc,       // UDP 8014 goes to this PC's port 8014
  ToOtherDevice,  // UDP 8014 goes elsewhere
};

struct RouterView {
  std::string protocol;  // "UPnP IGD", "PCP", "NAT-PMP"
  bool answered = false;
  std::string failure;     // why it did not answer, when it did not
  std::string router;      // the router's description address or gateway address
  std::string lanAddress;  // this PC's address towards the router
  std::string externalAddress;
  std::string externalAddressProblem;  // why the router gave no external address
  MappingState mapping = MappingState::Unknown;
  std::string mappedTo;  // "ADDR:PORT" when the mapping goes elsewhere
};

struct MappingChange {
  bool done = false;
  std::string detail;  // the router's refusal, or what it granted
  // Additions: the external port granted, when the router names it (it may
  // give another than 8014 when that one is taken).
  std::uint16_t externalPort = 0;
  // Additions: the router may have handed back a mapping this PC held before.
  bool mayHaveExistedBefore = false;
  // Removals: not removed on purpose, because it may have existed before.
  bool leftInPlace = false;
};

const char* describeMapping(MappingState state);

}  // namespace diagnose
