// SPDX-License-Identifier: Apache-2.0
#include "nat/NatBehaviour.h"

namespace nat {

// Turns raw test results into verdicts: mapped endpoints into a mapping kind, arrived answers into
// a filtering kind, and both kinds into what peers can do. The functions keep no state, and
// missing evidence yields unknown.
bool sameEndpoint(const sys::Endpoint& a, const sys::Endpoint& b) {
  return a.port == b.port && a.address.family == b.address.family &&
         a.address.bytes == b.address.bytes;
}

Behaviour mappingFrom(const std::optional<sys::Endpoint>& first,
                      const std::optional<sys::Endpoint>& otherAddress,
                      const std::optional<sys::Endpoint>& otherAddressAndPort) {
  if (!first || !otherAddress) return Behaviour::unknown;
  // Two equal endpoints settle it, so the third test is not needed.
  if (sameEndpoint(*first, *otherAddress)) return Behaviour::endpointIndependent;
  if (!otherAddressAndPort) return Behaviour::unknown;
  // Public ports 40000, 40001, 40001 at one address mean address-dependent; 40000, 40001, 40002
  // mean address-and-port-dependent.
  return sameEndpoint(*otherAddress, *otherAddressAndPort) ? Behaviour::addressDependent
                                                           : Behaviour::addressAndPortDependent;
}

// The answer from the other address and port decides alone; the second flag counts only without
// it.
Behaviour filteringFrom(bool otherAddressAndPortCame, bool otherPortCame) {
  if (otherAddressAndPortCame) return Behaviour::endpointIndependent;
  return otherPortCame ? Behaviour::addressDependent : Behaviour::addressAndPortDependent;
}

PeerReach peerReachOf(const NatResult& result) {
  // A peer must know which public port to send to: only a mapping that
  // keeps one port for every destination tells it in advance.
  if (result.mapping == Behaviour::addressDependent ||
      result.mapping == Behaviour::addressAndPortDependent)
    return PeerReach::relayNeeded;
  if (result.mapping != Behaviour::endpointIndependent) return PeerReach::unknown;
  switch (result.filtering) {
    case Behaviour::endpointIndependent:
    // Enough for peers, since contacting a host lets in datagrams from any of its ports.
    case Behaviour::addressDependent:
      return PeerReach::directAfterContact;
    case Behaviour::addressAndPortDependent:
      return PeerReach::contactedPortOnly;
    case Behaviour::unknown:
      break;
  }
  return PeerReach::unknown;
}

}  // namespace nat
