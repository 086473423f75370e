// SPDX-License-Identifier: Apache-2.0
#pragma once
// The IPv6 result of a diagnosis: whether the checked UDP port on this PC's global IPv6
// address is reachable from the internet, and if not, what to do. There is
// no NAT on IPv6: what stops a datagram is a firewall, the router's or this
// PC's.

#include <cstdint>
#include <optional>
#include <string>

#include "check/Ipv6CheckReport.h"
#include "diagnose/RouterView.h"

namespace diagnose {

struct Ipv6Facts {
  std::uint16_t port = kCheckedPort;  // the UDP port checked
  check::Ipv6CheckReport check;       // with a pinhole, the check made while it was open
  // The check from the temporary address the system sends from, when it
  // sends from one beside the stable address `check` asked from.
  std::optional<check::Ipv6CheckReport> temporary;
  std::optional<RouterView> router;  // the router's answer, for its IPv6 firewall
  bool pinholeOpened = false;        // Quorvel's pinhole was open during the check
  bool reachableOnlyWithPinhole = false;
  bool pinholeKept = false;    // --keep-mapping left it open
  std::string pinholeRefusal;  // why no pinhole was opened, when --map asked for one
  // The VPN interface that carries this PC's IPv6 traffic to the service,
  // when one does: then the check says nothing of the router.
  std::string vpnInterface;
};

enum class Ipv6VerdictKind {
  NotTried,
  Reachable,
  // Reachable at the temporary address only, which changes within a day;
  // nothing came to the stable one.
  TemporaryAddressOnly,
  RouterFirewall,  // the router says its IPv6 firewall is on
  PinholeButNothingArrives,
  NothingArrives,  // a firewall drops it; which one is not known
  HostFirewall,
  ServiceNotAsked,
  CheckNotRun,
  ThroughVpn,  // a VPN carries the check: its exit was checked, not the router
};

struct Ipv6Verdict {
  Ipv6VerdictKind kind = Ipv6VerdictKind::NotTried;
  std::string result;  // a few words after "IPv6: "
  std::string advice;  // what to do, or empty
};

Ipv6Verdict decideIpv6Verdict(const Ipv6Facts& facts);
// A stable name for scripts: "reachable", "router-firewall", "not-tried", ...
const char* ipv6VerdictKey(Ipv6VerdictKind kind);

}  // namespace diagnose
