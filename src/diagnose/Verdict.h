// SPDX-License-Identifier: Apache-2.0
#pragma once
// One line a person understands, decided from the facts a diagnosis found.

#include <cstdint>
#include <optional>
#include <string>

#include "check/CheckResult.h"
#include "diagnose/DefaultGateway.h"
#include "diagnose/RouterView.h"
#include "nat/NatBehaviour.h"
#include "sys/Transport.h"

namespace diagnose {

struct DiagnosisFacts {
  std::uint16_t port = kCheckedPort;  // the port checked
  sys::Transport transport = sys::Transport::Udp;
  check::CheckOutcome outcome = check::CheckOutcome::NoData;
  bool lateDatagram = false;   // the datagram came after the check's own wait
  std::string requestProblem;  // why the service gave no answer, when it did not
  std::optional<std::string> publicAddress;
  std::optional<RouterView> router;          // the router's answer Quorvel goes by, if any
  std::optional<RouterView> unusableRouter;  // a router whose answers made no sense
  std::string thisPcAddress;                 // this PC's address towards the default gateway
  std::string gatewayAddress;                // the default gateway, when known
  // The way this PC's traffic to the test service leaves, when a VPN carries
  // it: another way than the LAN where the router answered (with no router,
  // a tunnel). The check then tested the VPN's exit.
  std::optional<LocalRoute> vpnRoute;
  bool mappingAddedByQuorvel = false;
  bool mappingKept = false;
  std::uint16_t grantedPort = 0;          // the public port the router gave Quorvel's mapping
  std::uint32_t grantedLeaseSeconds = 0;  // its lease, when the router named it
  bool mappingRefused = false;            // Quorvel asked for a mapping, and none was granted
  std::string mappingRefusal;             // then: each protocol's answer, for people
  bool ipv6Reachable = false;             // the IPv6 check ran, and its datagram arrived
  // What peers can do without a forwarded port, from the NAT behaviour tests.
  nat::PeerReach peerReach = nat::PeerReach::unknown;
};

enum class VerdictKind {
  Forwarded,
  NoMapping,
  MappedElsewhere,
  WrongInternalPort,
  MappingDisabled,
  MappedButNothingArrives,
  MappingUnknown,
  OtherPortGranted,
  SecondNat,
  ThroughVpn,
  RouterAnswersNonsense,
  NoRouterAnswered,
  HostFirewall,
  ServiceNotAsked,
  CheckNotRun,
};

struct Verdict {
  VerdictKind kind;
  std::string line;
};

Verdict decideVerdict(const DiagnosisFacts& facts);
// A stable name for scripts: "forwarded", "no-mapping", "second-nat", ...
const char* verdictKey(VerdictKind kind);
// The verdict in a few words, for the line "IPv4: ..." beside IPv6's.
std::string verdictResult(VerdictKind kind, std::uint16_t port,
                          sys::Transport transport = sys::Transport::Udp);

}  // namespace diagnose
