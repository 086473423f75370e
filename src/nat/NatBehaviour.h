// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the RFC 5780 tests found about the NAT in front of this PC, and what
// follows from it for peers. Plain data: the probe fills it in, callers
// decide on it, and NatReport alone turns it into words.

#include <cstdint>
#include <optional>

#include "sys/SocketTypes.h"

namespace nat {

// RFC 4787's three kinds, for mapping and for filtering alike.
enum class Behaviour : std::uint8_t {
  unknown,  // the test could not be completed
  endpointIndependent,
  addressDependent,
  addressAndPortDependent,
};

enum class Hairpinning : std::uint8_t { unknown, yes, no };

enum class ProbeEnd : std::uint8_t {
  done,           // every test ran (a verdict may still be unknown)
  portNotOpened,  // the local port could not be opened
  hostNotFound,   // the STUN server's name did not resolve
  noAnswer,       // the STUN server never answered a plain Binding request
  notRfc5780,     // it answered without OTHER-ADDRESS: only the mapped address is known
};

struct NatResult {
  ProbeEnd end = ProbeEnd::done;
  sys::SocketErrorCode error = sys::kNoError;  // with portNotOpened, hostNotFound
  sys::Endpoint server;                        // the STUN server asked
  std::uint16_t localPort = 0;                 // the checked port the tests ran from
  // The checked port's public address and port, as the server saw it.
  std::optional<sys::Endpoint> publicAddress;
  Behaviour mapping = Behaviour::unknown;
  Behaviour filtering = Behaviour::unknown;
  Hairpinning hairpinning = Hairpinning::unknown;
};

// What peers can do, as a player would ask it.
enum class PeerReach : std::uint8_t {
  unknown,
  directAfterContact,  // hole punching works
  contactedPortOnly,   // only from the very port this PC sent to
  relayNeeded,         // every destination gets another public port
};

PeerReach peerReachOf(const NatResult& result);

// RFC 5780 section 4.3: the mapped addresses seen by the primary address
// (test I), by the other address at the primary port (test II) and by the
// other address at the other port (test III).
Behaviour mappingFrom(const std::optional<sys::Endpoint>& first,
                      const std::optional<sys::Endpoint>& otherAddress,
                      const std::optional<sys::Endpoint>& otherAddressAndPort);
// RFC 5780 section 4.4: whether the answers from the other address and port
// (test II) and from the other port alone (test III) came through.
Behaviour filteringFrom(bool otherAddressAndPortCame, bool otherPortCame);

bool sameEndpoint(const sys::Endpoint& a, const sys::Endpoint& b);

}  // namespace nat
