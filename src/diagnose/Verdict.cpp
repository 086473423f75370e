// SPDX-License-Identifier: Apache-2.0
#include "diagnose/Verdict.h"

#include <array>

#include "diagnose/AddressRange.h"
#include "nat/NatReport.h"

namespace diagnose {

namespace {

// Turns the facts gathered by a diagnosis into one verdict and the sentence that explains it to
// the user. decideVerdict walks kRules from the top, takes the first rule whose test holds and
// lets that rule's function write the text. The order carries meaning beyond rank: later rules
// read optional facts, such as the router, that an earlier rule has already shown to be present,
// so moving a rule can lead to a null dereference. The small helpers build shared fragments that
// start or end with their own punctuation so that they can be joined. verdictKey and verdictResult
// give the fixed key and the short result for a verdict's kind without looking at the facts.
std::string portText(const DiagnosisFacts& facts) { return std::to_string(facts.port); }

// "UDP" or "TCP".
std::string name(const DiagnosisFacts& facts) { return sys::transportName(facts.transport); }

// "UDP port 8014".
std::string namedPort(const DiagnosisFacts& facts) {
  // With port 8014 over UDP this gives "UDP port 8014"; the advice texts use it so that the
  // transport is named next to the number.
  return name(facts) + " port " + portText(facts);
}

bool isTcp(const DiagnosisFacts& facts) { return facts.transport == sys::Transport::Tcp; }

// What a check sends through: datagrams, or the service's connections.
std::string units(const DiagnosisFacts& facts) {
  return isTcp(facts) ? "connections" : "datagrams";
}

// "UDP datagrams" or "TCP connections".
std::string traffic(const DiagnosisFacts& facts) { return name(facts) + " " + units(facts); }

// Takes the transport and not the facts, because verdictResult needs the wording too and has no
// facts at hand. The clause starts in lower case to fit after "but".
std::string nothingArrived(sys::Transport transport) {
  return transport == sys::Transport::Tcp ? "no connection got through" : "nothing arrived";
}

std::string thisPc(const DiagnosisFacts& facts) {
  std::string lan = facts.router ? facts.router->lanAddress : facts.thisPcAddress;
  return (lan.empty() ? "this PC" : lan) + ":" + portText(facts);
}

// Both endings bring their own leading punctuation and closing full stop, so the caller's sentence
// must stop without one.
std::string mapSuggestion(const DiagnosisFacts& facts) {
  // Never suggest what just failed.
  if (facts.mappingRefused)
    return ". Quorvel's own request for a mapping was not granted (" + facts.mappingRefusal + ").";
  return ", or let Quorvel ask the router with --map.";
}

// Who runs the box in front of the router decides the advice: the user's own
// modem can forward too, a provider's carrier-grade NAT cannot be reached.
// IPv6 is advised only where it was checked and works.
std::string secondNatAdvice(AddressRange outer, const std::string& outerAddress, bool ipv6Works,
                            const std::string& namedPort) {
  // Starts with a space because it is added after a finished sentence, and stays empty when IPv6
  // was not shown to work.
  const std::string ipv6 =
      ipv6Works ? " Over IPv6 this PC is reachable already: use IPv6 where you can." : "";
  if (outer == AddressRange::SharedCarrierGrade)
    return " Forwarding on your router cannot help: ask your provider for a public IPv4 address "
           "or a forwarded port." +
           ipv6;
  if (outer == AddressRange::DsLite)
    return " Your provider carries your IPv4 through its own carrier-grade NAT (DS-Lite), which "
           "no forwarding on your router can reach: ask your provider for a public IPv4 address "
           "(a switch from DS-Lite to dual stack) or a forwarded port." +
           ipv6;
  // The only branch that prints outerAddress, so callers that pass another range may leave it
  // empty.
  if (outer == AddressRange::Private)
    return " The box in front of your router is most likely your own modem or router: forward " +
           namedPort + " on it to " + outerAddress +
           " as well as on your router, or put that box in bridge mode.";
  // Reached for the ranges not handled above, including a public outer address. Who runs the box
  // is unknown then, so the advice covers both cases.
  return " If the box in front of your router is your own (a modem or another router), forward " +
         namedPort +
         " on it to your router as well, or put it in bridge mode; if your provider runs it "
         "(carrier-grade NAT), ask your provider for a public IPv4 address or a forwarded port." +
         ipv6;
}

// What still works while the port stays closed: peers by hole punching, as
// far as the NAT behaviour tests tell, and IPv6 when it reached this PC
// (the second NAT's advice says that itself).
std::string whatStillWorks(const DiagnosisFacts& facts, bool sayIpv6) {
  // Each sentence added starts with a space, so the result can follow a full stop directly. It is
  // empty when there is nothing to offer.
  std::string text;
  if (auto reach = nat::peerReachText(facts.peerReach); !reach.empty())
    text += " Without a forwarded port, as the NAT test found, " + reach + ".";
  if (sayIpv6 && facts.ipv6Reachable)
    text += " Over IPv6 this PC is reachable already: use IPv6 where you can.";
  return text;
}

bool routerExternalNotPublic(const DiagnosisFacts& facts) {
  return facts.router && !facts.router->externalAddress.empty() &&
         !isPublic(facts.router->externalAddress);
}

bool routerBehindAnotherNat(const DiagnosisFacts& facts) {
  if (!facts.router || !facts.publicAddress) return false;
  // Only a router that says it has no address of its own proves another
  // NAT; one that erred over the question proves nothing.
  if (facts.router->externalAddress.empty())
    return facts.router->externalAddressGap == ExternalAddressGap::NotConnected;
  // An IPv6 reply says nothing about the router's IPv4 side.
  return classifyAddress(*facts.publicAddress) != AddressRange::NotIPv4 &&
         facts.router->externalAddress != *facts.publicAddress;
}

// Without a router the state is Unknown, so the rules that look for a particular mapping state do
// not match.
MappingState mappingOf(const DiagnosisFacts& facts) {
  return facts.router ? facts.router->mapping : MappingState::Unknown;
}

// " in N s", or nothing when the router did not name the lease.
std::string leaseText(std::uint32_t seconds) {
  // Zero stands for a lease the router did not name; 3600 gives " in 3600 s", with the leading
  // space the caller relies on.
  return seconds ? " in " + std::to_string(seconds) + " s" : "";
}

// The interface a VPN's traffic leaves by, for people.
std::string vpnInterface(const LocalRoute& route) {
  return route.interfaceName.empty() ? "another interface than your router's network"
                                     : route.interfaceName;
}

// The cases are tried in order of how much they limit the good news. A check that came in through
// a VPN proves nothing about the router, so it goes first. A late datagram comes next, as the
// window's own check will disagree with this result. Only then does it matter whether the mapping
// is Quorvel's own and will end with its lease.
std::string forwardedLine(const DiagnosisFacts& facts) {
  if (facts.vpnRoute)
    return "Forwarded and reachable through the VPN on " + vpnInterface(*facts.vpnRoute) + ": " +
           traffic(facts) + " to port " + portText(facts) + " of the VPN's exit" +
           (facts.publicAddress ? " (" + *facts.publicAddress + ")" : std::string()) +
           " reach this PC. Your router was not checked: the VPN carries this PC's traffic to "
           "the test service; switch the VPN off to check your router.";
  if (facts.lateDatagram)
    return "Forwarded and reachable, but the datagram came late: it arrived only while the "
           "diagnosis listened one second longer than the check's own 100 ms wait, so Check in "
           "the window says no data arrived. The path or the test service is slow; check again "
           "later.";
  if (!facts.mappingAddedByQuorvel)
    return "Forwarded and reachable: " + traffic(facts) + " to port " + portText(facts) +
           " reach this PC.";
  // The closing part depends on mappingKept: a kept mapping is said to end with its lease, while
  // for one that is not kept the user is pointed to --keep-mapping.
  return "Forwarded and reachable with the mapping Quorvel asked the router for: the router takes "
         "automatic mappings. Forward " +
         name(facts) + " port " + portText(facts) + " to " + thisPc(facts) +
         " in the router's settings to make it last" +
         (facts.mappingKept ? " (Quorvel's mapping ends with its lease" +
                                  leaseText(facts.grantedLeaseSeconds) + ")."
                            : ", or keep Quorvel's with --keep-mapping.");
}

std::string secondNatAdviceLine(const DiagnosisFacts& facts) {
  // Both rules that lead here have checked that the router is present, so it is dereferenced
  // without a test.
  const RouterView& router = *facts.router;
  // This case must not touch publicAddress. Its rule ranks ahead of ServiceNotAsked, so the public
  // address may still be missing. The two cases below may use it, because routerBehindAnotherNat
  // has checked it.
  if (!router.externalAddress.empty() && !isPublic(router.externalAddress)) {
    AddressRange range = classifyAddress(router.externalAddress);
    return "A second NAT: your router's external address " + router.externalAddress + " is a " +
           describeRange(range) + " address, so another NAT sits between it and the internet." +
           secondNatAdvice(range, router.externalAddress, facts.ipv6Reachable, namedPort(facts));
  }
  // There is no outer address to classify here. OtherReserved is passed to get the general advice,
  // which does not print the empty address.
  if (router.externalAddress.empty())
    return "A second NAT: your router has no public address of its own (" +
           router.externalAddressProblem + "), yet the internet sees you as " +
           *facts.publicAddress + " through another NAT." +
           secondNatAdvice(AddressRange::OtherReserved, "", facts.ipv6Reachable, namedPort(facts));
  // Both addresses are public yet differ, so the range says nothing about who runs the outer box;
  // Public leads to the general advice as well.
  return "A second NAT: your router's external address is " + router.externalAddress +
         ", but the internet sees you as " + *facts.publicAddress + "." +
         secondNatAdvice(AddressRange::Public, router.externalAddress, facts.ipv6Reachable,
                         namedPort(facts));
}

// Passes false because the advice already speaks of IPv6, and saying it here again would repeat
// the sentence.
std::string secondNatLine(const DiagnosisFacts& facts) {
  return secondNatAdviceLine(facts) + whatStillWorks(facts, false);
}

// The check's request and datagram went through the VPN, to and from its
// exit: whatever the router says, or whether one answered at all, is about
// another way into this PC.
std::string vpnLine(const DiagnosisFacts& facts) {
  // Only called after the ThroughVpn rule has seen vpnRoute, which makes the dereference valid.
  const LocalRoute& route = *facts.vpnRoute;
  // A router may well have answered although the check went around it. Its view of this PC's
  // address is used only to show which network the traffic did not take.
  const std::string lan = facts.router ? facts.router->lanAddress : facts.thisPcAddress;
  // A tunnel says VPN by its kind; another interface may be another
  // network, though a VPN is the likely one.
  std::string line = std::string(route.tunnel ? "A VPN carries"
                                              : "A VPN (or a network other than your router's) "
                                                "carries") +
                     " this PC's traffic to the test service: it leaves through " +
                     vpnInterface(route) +
                     (route.sourceAddress.empty() ? "" : " (from " + route.sourceAddress + ")");
  // Left out when no address is known, so the sentence does not end in an empty place.
  if (!lan.empty()) line += ", not through your router's network, where this PC is " + lan;
  return line + ". So the check tested the VPN's exit" +
         (facts.publicAddress ? " (the internet sees you as " + *facts.publicAddress + ")"
                              : std::string()) +
         ", not your router, and no mapping on your router can help. Switch the VPN off, or "
         "leave the test service out of it, to check your router; or ask the VPN provider to "
         "forward " +
         namedPort(facts) + " to you.";
}

// Also covers a PC without a default gateway, which the text says outright, since then there was
// no router to ask. As facts.router is null here, thisPc falls back to thisPcAddress.
std::string noRouterLine(const DiagnosisFacts& facts) {
  std::string gateway = facts.gatewayAddress.empty()
                            ? " (this PC has no default gateway)"
                            : " (this PC's default gateway is " + facts.gatewayAddress + ")";
  return "No router answered UPnP IGD, PCP or NAT-PMP" + gateway + ": forward " + namedPort(facts) +
         " to " + thisPc(facts) +
         " in the router's settings. If it is forwarded already, a firewall on the way or on this "
         "PC drops the " +
         units(facts) + "." + whatStillWorks(facts, true);
}

// Pairs a test with the text for it. A line function may rely on what its own applies has checked
// and on all earlier rules having failed, so it must not be called on its own. Both are plain
// function pointers, which is why the lambdas in the table capture nothing.
struct Rule {
  VerdictKind kind;
  const char* why;  // why it ranks where it does
  bool (*applies)(const DiagnosisFacts&);
  std::string (*line)(const DiagnosisFacts&);
};

// The first rule that applies gives the verdict.
const std::array kRules{
    Rule{VerdictKind::CheckNotRun, "without a check there is nothing to explain",
         [](const DiagnosisFacts& f) { return f.outcome == check::CheckOutcome::NotRun; },
         [](const DiagnosisFacts& f) {
           return "The check could not run: Quorvel could not listen on " + namedPort(f) +
                  " of this PC (another program may hold it).";
         }},
    Rule{VerdictKind::HostFirewall, "this PC refused the request before anything left it",
         [](const DiagnosisFacts& f) { return f.outcome == check::CheckOutcome::FirewallRefused; },
         [](const DiagnosisFacts&) {
           // The explicit std::string is needed: a bare literal would make the lambda return const
           // char*, and it would no longer convert to the type of Rule::line.
           return std::string(
               "The firewall on this PC refused Quorvel's request (10013): allow quorvel-check "
               "network access, then check again.");
         }},
    Rule{VerdictKind::Forwarded, "a datagram that arrived outweighs anything a router says",
         [](const DiagnosisFacts& f) { return f.outcome == check::CheckOutcome::Reachable; },
         forwardedLine},
    Rule{VerdictKind::OtherPortGranted,
         "the check went to a port that Quorvel's own mapping does not hold",
         [](const DiagnosisFacts& f) { return f.grantedPort != 0 && f.grantedPort != f.port; },
         [](const DiagnosisFacts& f) {
           // Applies when the router granted, say, port 8015 for a request of 8014; the check
           // still went to 8014, so its failure says nothing about the new mapping. A grantedPort
           // of 0 does not count as a granted port and leaves the decision to later rules.
           return "The router gave Quorvel's mapping public port " + std::to_string(f.grantedPort) +
                  " instead of " + portText(f) + ", because another device on your network holds " +
                  name(f) + " " + portText(f) + " on the router: " + units(f) + " to " +
                  portText(f) +
                  " go to that device. Free it in the router's settings, or forward it to " +
                  thisPc(f) + " there.";
         }},
    Rule{VerdictKind::ThroughVpn,
         "the check went through the VPN: nothing of the router's decides what it found",
         [](const DiagnosisFacts& f) { return f.vpnRoute.has_value(); }, vpnLine},
    Rule{VerdictKind::SecondNat,
         "the router's own address proves another NAT, whatever the service says",
         routerExternalNotPublic, secondNatLine},
    Rule{VerdictKind::ServiceNotAsked, "without the public address the rest would be a guess",
         [](const DiagnosisFacts& f) { return !f.publicAddress.has_value(); },
         [](const DiagnosisFacts& f) {
           // The reason in brackets appears only if there is one. Once this rule has been passed,
           // publicAddress is known to hold a value.
           return "The test service could not be asked" +
                  (f.requestProblem.empty() ? std::string() : " (" + f.requestProblem + ")") +
                  ", so Quorvel cannot tell whether port " + portText(f) + " is forwarded.";
         }},
    Rule{VerdictKind::SecondNat, "no mapping on this router can reach past another NAT",
         routerBehindAnotherNat, secondNatLine},
    Rule{VerdictKind::RouterAnswersNonsense,
         "an answer that makes no sense must not pass for a fact",
         [](const DiagnosisFacts& f) { return !f.router && f.unusableRouter.has_value(); },
         [](const DiagnosisFacts& f) {
           // This router is separate from facts.router, which is null whenever this rule applies.
           // thisPc therefore names the address from thisPcAddress and not one taken from the
           // answers that made no sense.
           const RouterView& router = *f.unusableRouter;
           return "The router " + router.routerAddress + " answers " +
                  protocolName(router.protocol) + ", but its answers make no sense (" +
                  router.nonsense + "), so Quorvel cannot tell from it whether " + namedPort(f) +
                  " is forwarded. Forward it to " + thisPc(f) +
                  " in the router's settings; restarting the router may mend its " +
                  protocolName(router.protocol) + " service.";
         }},
    Rule{VerdictKind::NoRouterAnswered, "nothing more is known of the router",
         [](const DiagnosisFacts& f) { return !f.router; }, noRouterLine},
    Rule{VerdictKind::MappingDisabled, "a switched-off mapping forwards nothing",
         [](const DiagnosisFacts& f) { return mappingOf(f) == MappingState::Disabled; },
         [](const DiagnosisFacts& f) {
           // NoRouterAnswered has already caught a missing router, so this rule and those after it
           // can read f.router freely.
           return "The router has a mapping of " + namedPort(f) + " to " + thisPc(f) +
                  ", but it is disabled: enable it in the router's settings.";
         }},
    Rule{VerdictKind::MappedElsewhere, "the mapping goes to another device",
         [](const DiagnosisFacts& f) { return mappingOf(f) == MappingState::ToOtherDevice; },
         [](const DiagnosisFacts& f) {
           return "The router forwards " + namedPort(f) + " to another device (" +
                  f.router->mappedTo + "): change it to " + thisPc(f) +
                  " in the router's settings.";
         }},
    Rule{VerdictKind::WrongInternalPort, "the mapping goes to this PC, on a port nobody listens on",
         [](const DiagnosisFacts& f) { return mappingOf(f) == MappingState::ToThisPcElsePort; },
         [](const DiagnosisFacts& f) {
           return "The router forwards " + namedPort(f) + " to this PC, but to port " +
                  f.router->mappedTo.substr(f.router->mappedTo.rfind(':') + 1) +
                  ": change the internal port to " + portText(f) + " in the router's settings.";
         }},
    Rule{VerdictKind::MappedButNothingArrives,
         "the mapping is right, so something after it, or a memory of before it, drops the data",
         [](const DiagnosisFacts& f) { return mappingOf(f) == MappingState::ToThisPc; },
         [](const DiagnosisFacts& f) {
           // A router keeps a connection-tracking entry for a datagram it
           // refused; while that lasts, a new mapping does not apply to the
           // same sender. Quorvel's own mapping came before its check, so
           // only a check of the last half minute can have left one.
           const std::string nothing = nothingArrived(f.transport);
           // The two openings differ because the order of events does: Quorvel's own mapping is
           // known to have been in place before the check, while for an existing one only its
           // presence is known.
           const std::string mapped = f.mappingAddedByQuorvel
                                          ? "The router took Quorvel's mapping of " + namedPort(f) +
                                                " to " + thisPc(f) + " before the check, but " +
                                                nothing + ". "
                                          : "The router forwards " + namedPort(f) + " to " +
                                                thisPc(f) + ", but " + nothing + ". ";
           // The service's every connection comes from a new port: no
           // remembered refusal stands in its way.
           const std::string remembered =
               isTcp(f) ? "Something after the mapping stops it: "
               : f.mappingAddedByQuorvel
                   ? "A router can remember a refused datagram for about half a minute: if a "
                     "check ran that recently, check again after a minute. Otherwise something "
                     "after the mapping drops it: "
                   : "A router can remember a refused datagram for about half a minute and keep "
                     "refusing the ones that follow it, so check again after a minute. Otherwise "
                     "something after the mapping drops it: ";
           // The suspects follow the way inward from the mapping: the router's firewall, the
           // provider, then this PC. They come after the advice to wait, which applies to UDP
           // only.
           return mapped + remembered + "the router's own firewall (allow incoming " + name(f) +
                  " " + portText(f) +
                  " there), your provider (some block incoming ports), or this PC's firewall "
                  "(allow incoming " +
                  name(f) + " " + portText(f) + ").";
         }},
    Rule{VerdictKind::NoMapping, "the router said it has none",
         [](const DiagnosisFacts& f) { return mappingOf(f) == MappingState::None; },
         [](const DiagnosisFacts& f) {
           // Names the transport that was not checked, so a check of UDP speaks of TCP here and
           // the reverse.
           const char* other =
               sys::transportName(isTcp(f) ? sys::Transport::Udp : sys::Transport::Tcp);
           // A port forwarded for just the wrong transport is an easy slip in a router's settings,
           // so it is pointed out before the general advice. discover looks for it only when the
           // checked transport has no entry, which is the very state this rule needs.
           std::string otherOnly = f.router->otherTransportToThisPc
                                       ? "The router forwards " + std::string(other) + " port " +
                                             portText(f) + " to this PC, but not " + name(f) + ": "
                                       : "No mapping on the router: ";
           // mapSuggestion closes the sentence and whatStillWorks begins with a space, so they
           // have to stay in this order.
           return otherOnly + "forward " + namedPort(f) + " to " + thisPc(f) +
                  " in the router's settings" + mapSuggestion(f) + whatStillWorks(f, true);
         }},
    Rule{VerdictKind::MappingUnknown, "the router cannot list its mappings",
         [](const DiagnosisFacts&) { return true; },
         [](const DiagnosisFacts& f) {
           // The last rule accepts everything, so a rule placed after it would never be reached. A
           // router is present by now, and its mapping state is none of those tested above.
           return "The router answers " + std::string(protocolName(f.router->protocol)) +
                  " but cannot say whether " + namedPort(f) + " is forwarded: forward it to " +
                  thisPc(f) + " in the router's settings" + mapSuggestion(f);
         }},
};

}  // namespace

// The line is built only for the rule that matched. Calling the others could dereference facts
// that are not there.
Verdict decideVerdict(const DiagnosisFacts& facts) {
  for (const Rule& rule : kRules)
    if (rule.applies(facts)) return {rule.kind, rule.line(facts)};
  return {VerdictKind::CheckNotRun, ""};  // not reached: the last rule always applies
}

// Keys are fixed words and not derived from the enumerator names: ThroughVpn is "vpn" and
// NoRouterAnswered is "no-router". The switch has no default, so a compiler can warn when a new
// kind is left out; until it is added, it would get the key of CheckNotRun.
const char* verdictKey(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Forwarded:
      return "forwarded";
    case VerdictKind::NoMapping:
      return "no-mapping";
    case VerdictKind::MappedElsewhere:
      return "mapped-elsewhere";
    case VerdictKind::WrongInternalPort:
      return "wrong-internal-port";
    case VerdictKind::MappingDisabled:
      return "mapping-disabled";
    case VerdictKind::MappedButNothingArrives:
      return "mapped-but-nothing-arrives";
    case VerdictKind::MappingUnknown:
      return "mapping-unknown";
    case VerdictKind::OtherPortGranted:
      return "other-port-granted";
    case VerdictKind::SecondNat:
      return "second-nat";
    case VerdictKind::ThroughVpn:
      return "vpn";
    case VerdictKind::RouterAnswersNonsense:
      return "router-answers-nonsense";
    case VerdictKind::NoRouterAnswered:
      return "no-router";
    case VerdictKind::HostFirewall:
      return "host-firewall";
    case VerdictKind::ServiceNotAsked:
      return "service-not-asked";
    case VerdictKind::CheckNotRun:
      break;
  }
  return "check-not-run";
}

// The short form of the verdict, built from the kind, port and transport alone, so it gives no
// addresses and no advice. For MappedButNothingArrives it yields "forwarded, but nothing arrived"
// over UDP and "forwarded, but no connection got through" over TCP.
std::string verdictResult(VerdictKind kind, std::uint16_t port, sys::Transport transport) {
  const std::string text = std::to_string(port);
  const std::string name = sys::transportName(transport);
  const std::string nothing = nothingArrived(transport);
  switch (kind) {
    case VerdictKind::Forwarded:
      return "reachable";
    case VerdictKind::NoMapping:
      return "not forwarded (no mapping on your router)";
    case VerdictKind::MappedElsewhere:
      return "not forwarded to this PC (the router forwards it to another device)";
    case VerdictKind::WrongInternalPort:
      return "not forwarded to port " + text +
             " (the router forwards it to another port of this PC)";
    case VerdictKind::MappingDisabled:
      return "not forwarded (the router's mapping is disabled)";
    case VerdictKind::MappedButNothingArrives:
      return "forwarded, but " + nothing;
    case VerdictKind::MappingUnknown:
      return nothing + " (the router cannot say whether it forwards the port)";
    case VerdictKind::OtherPortGranted:
      return "not forwarded (another device holds " + name + " " + text + " on your router)";
    case VerdictKind::SecondNat:
      return "not reachable (a second NAT sits in front of your router)";
    case VerdictKind::ThroughVpn:
      return nothing + " through the VPN (its exit was checked, not your router)";
    case VerdictKind::RouterAnswersNonsense:
      return nothing + " (the router's answers make no sense)";
    case VerdictKind::NoRouterAnswered:
      return nothing + " (no router answered)";
    case VerdictKind::HostFirewall:
      return "this PC's firewall refused the request";
    case VerdictKind::ServiceNotAsked:
      return "unknown (the test service could not be asked)";
    // Leaves the switch for the final return, which also catches a value outside the enumeration.
    // For UDP port 8014 that reads "not checked (Quorvel could not listen on UDP port 8014)".
    case VerdictKind::CheckNotRun:
      break;
  }
  return "not checked (Quorvel could not listen on " + name + " port " + text + ")";
}

}  // namespace diagnose
