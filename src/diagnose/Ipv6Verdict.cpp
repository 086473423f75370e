// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Ipv6Verdict.h"

#include "diagnose/RequestProblem.h"

namespace diagnose {

namespace {

// Turns what an IPv6 check found into one verdict: a kind, a result in words and advice, which may
// be empty. decideIpv6Verdict tries the cases in a fixed order and returns at the first that fits,
// so the order decides which cause gets named: a VPN that carries the traffic, a check that did
// not run, reachability, and last the reasons why nothing arrived. The helpers build text from the
// same Ipv6Facts, and ipv6VerdictKey turns the kind into a fixed string. No state is kept between
// calls.
std::string portText(const Ipv6Facts& facts) { return std::to_string(facts.port); }

std::string thisPc(const Ipv6Facts& facts) {
  // The brackets keep the colons of the address apart from the one before the port, as in
  // [address]:8014.
  std::string text = "[" + facts.check.thisPcAddress + "]:" + portText(facts);
  // No stable address to name instead: a rule for this one ends with it.
  if (facts.check.addressKind == check::Ipv6AddressKind::Temporary)
    text += " (a temporary address: it changes within a day)";
  return text;
}

// Which of the two addresses reached, after the stable one's result; the
// temporary one alone reaching is a verdict of its own.
std::string temporaryNote(const Ipv6Facts& facts, bool stableReached) {
  // With a single check there is no second address to tell apart, so the caller's sentence stays
  // as it is.
  if (!facts.temporary) return "";
  const std::string& stable = facts.check.thisPcAddress;
  const std::string& temporary = facts.temporary->thisPcAddress;
  // decideIpv6Verdict passes false only after it has ruled out that the temporary address was
  // reached, so this text can name both addresses as failed.
  if (!stableReached)
    return " (checked at the stable address " + stable + " and at the temporary address " +
           temporary + " that this PC sends from)";
  if (facts.temporary->reached())
    return " at the stable address " + stable + " and at the temporary address " + temporary;
  return " at the stable address " + stable + ", not at the temporary address " + temporary +
         " that this PC sends from";
}

// Ends the caller's advice sentence: each branch brings its own leading punctuation and a closing
// full stop, because the caller appends another sentence right after it.
std::string pinholeSuggestion(const Ipv6Facts& facts) {
  // Never suggest what just failed.
  if (!facts.pinholeRefusal.empty())
    return ". Quorvel's own request for a pinhole was not granted (" + facts.pinholeRefusal + ").";
  // Needs a router that answered for its firewall; with no router, or a firewall state not known,
  // --map is still suggested.
  if (facts.router && facts.router->ipv6FirewallKnown && !facts.router->ipv6PinholesAllowed)
    return "; the router allows no pinholes, so --map cannot open one.";
  return ", or let Quorvel open a pinhole with --map.";
}

// The check went through the VPN, to and from its exit: what came or did
// not come says nothing of the router's IPv6 firewall.
Ipv6Verdict vpnVerdict(const Ipv6Facts& facts) {
  const check::Ipv6CheckReport& ipv6 = facts.check;
  const std::string vpn = "the VPN on " + facts.vpnInterface;
  // Shared by the three results below, since a check through the VPN leaves the router's firewall
  // unchecked whether it succeeded or not.
  const std::string advice =
      "Your router's IPv6 firewall was not checked: " + vpn +
      " carries this PC's IPv6 traffic to the test service; switch the VPN off to check it.";
  if (!ipv6.tried())
    return {Ipv6VerdictKind::ThroughVpn,
            "not checked: " + vpn + " carries this PC's IPv6 traffic (" + ipv6.notTried + ")",
            advice};
  if (ipv6.reached())
    return {Ipv6VerdictKind::ThroughVpn,
            "reachable through " + vpn + ", at its address " + ipv6.thisPcAddress, advice};
  // Only NoData gets here: the caller passes on no outcome but that, Reachable and a check not
  // tried, and the last two have returned above.
  return {Ipv6VerdictKind::ThroughVpn,
          "not reachable through " + vpn + ": nothing arrived at its address " +
              ipv6.thisPcAddress + "; the VPN's exit or its firewall drops incoming UDP " +
              portText(facts),
          advice};
}

}  // namespace

// Reads the facts as given and asks nothing further. The caller must have filled in `check` from
// the stable address where there is one, because the texts name its address as the stable one once
// `temporary` is set.
Ipv6Verdict decideIpv6Verdict(const Ipv6Facts& facts) {
  const check::Ipv6CheckReport& ipv6 = facts.check;
  const auto outcome = ipv6.check.result.outcome;
  // A VPN changes the meaning of three cases only: not tried, reached and nothing arrived. The
  // host's firewall, a port that could not be listened on and a service that could not be asked
  // are local causes that hold with a VPN too, so they fall through to the switch.
  if (!facts.vpnInterface.empty() && (!ipv6.tried() || outcome == check::CheckOutcome::Reachable ||
                                      outcome == check::CheckOutcome::NoData))
    return vpnVerdict(facts);
  // Must come before the switch: the outcome means something only for a check that was tried.
  if (!ipv6.tried()) return {Ipv6VerdictKind::NotTried, "not checked: " + ipv6.notTried, ""};
  const std::string problem = describeRequestProblem(ipv6.check.result);
  // Each outcome but NoData returns from inside the switch, so the code after it may take for
  // granted that the service was asked and nothing came to the address of `check`.
  switch (ipv6.check.result.outcome) {
    case check::CheckOutcome::NotRun:
      return {Ipv6VerdictKind::CheckNotRun,
              "not checked: Quorvel could not listen on UDP port " + portText(facts) + " over IPv6",
              ""};
    case check::CheckOutcome::FirewallRefused:
      return {Ipv6VerdictKind::HostFirewall, "this PC's firewall refused the request over IPv6",
              "Allow quorvel-check network access, then check again."};
    case check::CheckOutcome::ServiceNotAsked:
      // The reason goes in parentheses only when there is one, so that no empty pair is printed.
      return {Ipv6VerdictKind::ServiceNotAsked,
              "unknown: the test service could not be asked over IPv6" +
                  (problem.empty() ? std::string() : " (" + problem + ")"),
              ""};
    case check::CheckOutcome::Reachable:
      // A success that still carries advice, since it lasts no longer than the pinhole. With
      // pinholeKept the text names the lease that ends it; otherwise it offers --keep-mapping.
      if (facts.reachableOnlyWithPinhole)
        return {Ipv6VerdictKind::Reachable,
                "reachable with the pinhole Quorvel opened" +
                    (facts.check.addressKind == check::Ipv6AddressKind::Stable
                         ? " for the stable address " + facts.check.thisPcAddress
                         : std::string()) +
                    "; your router's firewall drops incoming UDP " + portText(facts) +
                    " without it",
                "Allow incoming UDP " + portText(facts) + " to " + thisPc(facts) +
                    " in the router's IPv6 firewall settings to make it last" +
                    (facts.pinholeKept ? " (Quorvel's pinhole ends with its one-hour lease)."
                                       : ", or keep Quorvel's pinhole with --keep-mapping.")};
      return {Ipv6VerdictKind::Reachable, "reachable" + temporaryNote(facts, true), ""};
    case check::CheckOutcome::NoData:
      break;
  }
  // The service's datagram came to the temporary address and not to the
  // stable one: a rule for the temporary address, or a router that lets
  // through only what answers the address that asked.
  if (facts.temporary && facts.temporary->reached())
    return {Ipv6VerdictKind::TemporaryAddressOnly,
            "reachable only at the temporary address " + facts.temporary->thisPcAddress +
                ", which changes within a day; nothing arrived at the stable address " +
                facts.check.thisPcAddress,
            "Allow incoming UDP " + portText(facts) + " to " + thisPc(facts) +
                " in the router's IPv6 firewall settings: a rule for the temporary address ends "
                "with it. If it is allowed already, a firewall on this PC drops the datagrams."};
  // From here on neither address was reached; the note is empty when only one was checked.
  const std::string neither = temporaryNote(facts, false);
  // Comes before the router's own answer: with a pinhole open, a router firewall that reports
  // itself as on no longer explains the silence, so the advice turns to this PC.
  if (facts.pinholeOpened)
    return {Ipv6VerdictKind::PinholeButNothingArrives,
            "nothing arrived, though Quorvel's pinhole through the router's firewall was open" +
                neither,
            "A firewall on this PC or on the way drops incoming UDP " + portText(facts) +
                ": allow it in this PC's firewall."};
  // Blames the router only when its firewall state is both known and on. A state not known, or a
  // firewall reported as off, goes to the vaguer verdict below.
  if (facts.router && facts.router->ipv6FirewallKnown && facts.router->ipv6FirewallEnabled)
    return {Ipv6VerdictKind::RouterFirewall,
            "your router's firewall drops incoming UDP " + portText(facts) + neither,
            "Allow incoming UDP " + portText(facts) + " to " + thisPc(facts) +
                " in the router's IPv6 firewall settings" + pinholeSuggestion(facts) +
                " If it is allowed already, a firewall on this PC drops the datagrams."};
  // Routers block incoming IPv6 unless told otherwise, but nothing here says
  // that this one does.
  return {Ipv6VerdictKind::NothingArrives,
          "nothing arrived" + neither + ": a firewall drops incoming UDP " + portText(facts) +
              ", most likely your router's",
          "Allow incoming UDP " + portText(facts) + " to " + thisPc(facts) +
              " in the router's IPv6 firewall settings; if it is allowed there, a firewall on "
              "this PC drops the datagrams."};
}

// Scripts compare these strings, so they must stay as they are even if an enumerator is renamed;
// ThroughVpn, for one, maps to the shorter "vpn".
const char* ipv6VerdictKey(Ipv6VerdictKind kind) {
  switch (kind) {
    case Ipv6VerdictKind::Reachable:
      return "reachable";
    case Ipv6VerdictKind::TemporaryAddressOnly:
      return "temporary-address-only";
    case Ipv6VerdictKind::RouterFirewall:
      return "router-firewall";
    case Ipv6VerdictKind::PinholeButNothingArrives:
      return "pinhole-but-nothing-arrives";
    case Ipv6VerdictKind::NothingArrives:
      return "nothing-arrives";
    case Ipv6VerdictKind::HostFirewall:
      return "host-firewall";
    case Ipv6VerdictKind::ServiceNotAsked:
      return "service-not-asked";
    case Ipv6VerdictKind::CheckNotRun:
      return "check-not-run";
    case Ipv6VerdictKind::ThroughVpn:
      return "vpn";
    case Ipv6VerdictKind::NotTried:
      // Leaves the switch for the return below, which also gives a value outside the enumeration a
      // valid string.
      break;
  }
  return "not-tried";
}

}  // namespace diagnose
