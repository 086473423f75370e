// SPDX-License-Identifier: Apache-2.0
// The parts of the diagnosis that real routers cannot show here: address
// ranges at their edges, the service's reply in both families, the options,
// and verdicts for facts miniupnpd never reports (it refuses to name a
// private external address).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnose/AddressRange.h"
#include "diagnose/DiagnoseOptions.h"
#include "diagnose/Ipv6Verdict.h"
#include "diagnose/ServiceReply.h"
#include "diagnose/Verdict.h"

namespace {

using diagnose::AddressRange;

TEST(AddressRange, BlocksAtTheirEdges) {
  struct Row {
    const char* address;
    AddressRange range;
  } rows[] = {
      {"100.63.255.255", AddressRange::Public},
      {"100.64.0.0", AddressRange::SharedCarrierGrade},
      {"100.127.255.255", AddressRange::SharedCarrierGrade},
      {"100.128.0.0", AddressRange::Public},
      {"172.15.255.255", AddressRange::Public},
      {"172.16.0.1", AddressRange::Private},
      {"172.31.255.255", AddressRange::Private},
      {"172.32.0.0", AddressRange::Public},
      {"10.255.255.255", AddressRange::Private},
      {"192.168.80.1", AddressRange::Private},
      {"192.169.0.1", AddressRange::Public},
      {"169.254.1.1", AddressRange::OtherReserved},
      {"203.0.113.7", AddressRange::OtherReserved},
      {"11.80.14.2", AddressRange::Public},
      {"255.255.255.255", AddressRange::OtherReserved},
      {"2001:db8::1", AddressRange::NotIPv4},
      {"1.2.3", AddressRange::NotIPv4},
      {"1.2.3.256", AddressRange::NotIPv4},
      {"1.2.3.4 ", AddressRange::NotIPv4},
      {"", AddressRange::NotIPv4},
  };
  // A failed row does not stop the loop, so one run shows every address that is classified
  // wrongly.
  for (const Row& row : rows)
    EXPECT_EQ(diagnose::classifyAddress(row.address), row.range) << row.address;
}

TEST(ServiceReply, PublicAddressFromTheReply) {
  struct Row {
    std::string body;
    // A reply with the right wording but no address, such as ":8014", must give nullopt and not an
    // empty string, which would pass for a known address.
    std::optional<std::string> address;
  } rows[] = {
      {"UDP datagram sent to 11.80.14.2:8014", "11.80.14.2"},
      {"UDP datagram sent to [2001:db8::7]:8014", "2001:db8::7"},
      {"Too many requests; try again in a minute.", std::nullopt},
      {"", std::nullopt},
      {"UDP datagram sent to ", std::nullopt},
      {"UDP datagram sent to :8014", std::nullopt},
      {" UDP datagram sent to 11.80.14.2:8014", std::nullopt},
      {"TCP connection to 11.80.14.2:27015: accepted", "11.80.14.2"},
      {"TCP connection to [2001:db8::7]:27015: timed out", "2001:db8::7"},
      {"TCP connection to 11.80.14.2:27015", std::nullopt},
      {"TCP connection to : refused", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(diagnose::publicAddressFromReply(row.body), row.address) << row.body;
}

// Runs take() once per row on fresh options, so what is checked is the effect of a single argument
// and not of a combination. Expected fields are listed for errors too: a refused argument must
// leave the options at their defaults.
TEST(DiagnoseOptions, ArgumentsTakenAndRefused) {
  using Taken = diagnose::DiagnoseOptions::Taken;
  struct Row {
    std::vector<std::string> arguments;
    // NotOurs differs from Error: the argument is left for another parser, and no message is
    // written.
    Taken taken;
    // What the options then say: each of --map and --keep-mapping implies
    // the ones before it.
    bool diagnose, map, keepMapping, unmap, ipv4Only;
    // 2000 is the default that stays when no valid limit is given. The rows fix the accepted range
    // at 1 to 60000, both ends included, and a unit as in "2s" is refused instead of being read as
    // 2.
    long limitMs;
  } rows[] = {
      {{"--diagnose"}, Taken::Taken, true, false, false, false, false, 2000},
      {{"--map"}, Taken::Taken, true, true, false, false, false, 2000},
      {{"--keep-mapping"}, Taken::Taken, true, true, true, false, false, 2000},
      {{"--unmap"}, Taken::Taken, false, false, false, true, false, 2000},
      {{"--ipv4-only"}, Taken::Taken, false, false, false, false, true, 2000},
      {{"--discovery-timeout", "350"}, Taken::Taken, false, false, false, false, false, 350},
      {{"--discovery-timeout", "1"}, Taken::Taken, false, false, false, false, false, 1},
      {{"--discovery-timeout", "60000"}, Taken::Taken, false, false, false, false, false, 60000},
      {{"--discovery-timeout"}, Taken::Error, false, false, false, false, false, 2000},
      {{"--discovery-timeout", "0"}, Taken::Error, false, false, false, false, false, 2000},
      {{"--discovery-timeout", "2s"}, Taken::Error, false, false, false, false, false, 2000},
      {{"--discovery-timeout", "60001"}, Taken::Error, false, false, false, false, false, 2000},
      {{"--json"}, Taken::NotOurs, false, false, false, false, false, 2000},
  };
  // Not const, because argv needs char* and data() gives that only for a string that can be
  // changed.
  for (Row& row : rows) {
    SCOPED_TRACE(row.arguments.front() + (row.arguments.size() > 1 ? " " + row.arguments[1] : ""));
    // The program name fills slot 0 as it would in main. The cast is needed for the element type;
    // the literal behind it must not be written to.
    std::vector<char*> argv{const_cast<char*>("quorvel-check")};
    // These pointers lead into the row's own strings, which must stay unchanged while argv is in
    // use. No null pointer closes the list, so the count handed to take() is the only bound: a
    // lone --discovery-timeout gives a count of 2, and index 2 has no value.
    for (auto& argument : row.arguments) argv.push_back(argument.data());
    diagnose::DiagnoseOptions options;
    std::string error;
    // take() receives the index by reference and moves it when an option uses up a value.
    int i = 1;
    EXPECT_EQ(options.take(static_cast<int>(argv.size()), argv.data(), i, error), row.taken);
    EXPECT_EQ(options.diagnose, row.diagnose);
    EXPECT_EQ(options.map, row.map);
    EXPECT_EQ(options.keepMapping, row.keepMapping);
    EXPECT_EQ(options.unmap, row.unmap);
    EXPECT_EQ(options.ipv4Only, row.ipv4Only);
    EXPECT_EQ(options.discoveryLimit.count(), row.limitMs);
    // A message must be there exactly when the result is Error, so a caller can print it without
    // further checks.
    EXPECT_EQ(row.taken == Taken::Error, !error.empty()) << error;
    // A value taken with its option moves past both.
    if (row.taken == Taken::Taken) {
      // The index stops on the last argument used, not behind it: it stays 1 for --map and becomes
      // 2 for --discovery-timeout 350. The caller's own increment then reaches the next argument.
      EXPECT_EQ(i, static_cast<int>(row.arguments.size()));
    }
  }
}

// A router that answered and lists no mapping, so the external address is the only thing that
// varies. The verdict compares it with the address the service saw.
diagnose::RouterView routerWithExternal(const std::string& external) {
  diagnose::RouterView view;
  view.protocol = diagnose::RouterProtocol::UpnpIgd;
  view.answered = true;
  view.lanAddress = "192.168.80.2";
  view.externalAddress = external;
  view.mapping = diagnose::MappingState::None;
  return view;
}

// The external address equals the public address most rows use, which rules out a second NAT and
// lets the state of the mapping decide the verdict.
diagnose::RouterView routerWith(diagnose::MappingState mapping, const std::string& mappedTo = "") {
  diagnose::RouterView view = routerWithExternal("11.80.14.2");
  view.mapping = mapping;
  view.mappedTo = mappedTo;
  return view;
}

TEST(Verdict, FactsNoRouterHereReports) {
  using diagnose::MappingState;
  using diagnose::VerdictKind;
  // The flag means the transport that was not checked. The same view therefore serves two rows:
  // with UDP facts it says TCP is forwarded, with TCP facts it says UDP is.
  diagnose::RouterView tcpOnly = routerWith(MappingState::None);
  tcpOnly.otherTransportToThisPc = true;
  // Goes into unusableRouter and not into router, so the verdict can report the strange answer
  // without drawing conclusions from its empty external address.
  diagnose::RouterView nonsense = routerWithExternal("");
  nonsense.nonsense = "it names \"x\" as its external address";
  nonsense.routerAddress = "192.168.80.1";
  struct Row {
    const char* name;
    diagnose::DiagnosisFacts facts;
    VerdictKind kind;
    // A fragment and not the whole line, so wording beside the point can change without breaking
    // the row.
    const char* says;   // a part the line must hold
    // Catches advice that would mislead in this case, such as bridge mode for a carrier's NAT,
    // which the user cannot switch.
    const char* never;  // a part it must not hold, or nullptr
  } rows[] = {
      {"external address in the carrier-grade range",
       {.publicAddress = "11.80.14.2", .router = routerWithExternal("100.72.1.9")},
       VerdictKind::SecondNat,
       "100.72.1.9 is a carrier-grade NAT (100.64.0.0/10) address",
       "bridge mode"},
      {"carrier-grade NAT, and IPv6 seen to work: IPv6 is advised",
       {.publicAddress = "11.80.14.2",
        .router = routerWithExternal("100.72.1.9"),
        .ipv6Reachable = true},
       VerdictKind::SecondNat,
       "use IPv6",
       nullptr},
      {"carrier-grade NAT, IPv6 not seen to work: no word of it",
       {.publicAddress = "11.80.14.2", .router = routerWithExternal("100.72.1.9")},
       VerdictKind::SecondNat,
       "ask your provider",
       "IPv6"},
      {"a private outer address is most likely the user's own modem",
       {.publicAddress = "11.80.14.2", .router = routerWithExternal("192.168.1.2")},
       VerdictKind::SecondNat,
       "bridge mode",
       "ask your provider"},
      {"external address private, service not asked",
       {.router = routerWithExternal("10.0.0.7")},
       VerdictKind::SecondNat,
       "10.0.0.7",
       nullptr},
      {"an outer box nobody can name: both kinds of advice",
       {.publicAddress = "11.80.14.2", .router = routerWithExternal("11.80.15.2")},
       VerdictKind::SecondNat,
       "bridge mode; if your provider runs it",
       nullptr},
      {"public address seen over IPv6 is no second NAT",
       {.publicAddress = "2001:db8::7", .router = routerWithExternal("11.80.14.2")},
       VerdictKind::NoMapping,
       "--map",
       nullptr},
      {"a firewall refusal outranks the router",
       {.outcome = check::CheckOutcome::FirewallRefused,
        .router = routerWithExternal("100.72.1.9")},
       VerdictKind::HostFirewall,
       "10013",
       nullptr},
      {"a datagram that arrived outranks a second NAT",
       {.outcome = check::CheckOutcome::Reachable,
        .publicAddress = "11.80.14.2",
        .router = routerWithExternal("100.72.1.9")},
       VerdictKind::Forwarded,
       "reach this PC",
       nullptr},
      {"a datagram that came only in the extra second is told apart",
       {.outcome = check::CheckOutcome::Reachable,
        .lateDatagram = true,
        .publicAddress = "11.80.14.2",
        .router = routerWith(MappingState::ToThisPc)},
       VerdictKind::Forwarded,
       "came late",
       nullptr},
      {"a refused --map is not recommended again",
       {.publicAddress = "11.80.14.2",
        .router = routerWith(MappingState::None),
        .mappingRefused = true,
        .mappingRefusal = "UPnP IGD: the router refused: UPnP error 606"},
       VerdictKind::NoMapping,
       "606",
       "--map"},
      {"a mapping to this PC with nothing arriving: the router may remember a refusal",
       {.publicAddress = "11.80.14.2", .router = routerWith(MappingState::ToThisPc)},
       VerdictKind::MappedButNothingArrives,
       "check again after a minute",
       nullptr},
      {"the router gave another public port",
       {.publicAddress = "11.80.14.2",
        .router = routerWith(MappingState::ToThisPc),
        .mappingAddedByQuorvel = true,
        .grantedPort = 8015},
       VerdictKind::OtherPortGranted,
       "public port 8015 instead of 8014",
       "firewall"},
      {"a disabled mapping",
       {.publicAddress = "11.80.14.2",
        .router = routerWith(MappingState::Disabled, "192.168.80.2:8014")},
       VerdictKind::MappingDisabled,
       "disabled",
       nullptr},
      {"this PC, but the wrong internal port",
       {.publicAddress = "11.80.14.2",
        .router = routerWith(MappingState::ToThisPcElsePort, "192.168.80.2:9014")},
       VerdictKind::WrongInternalPort,
       "but to port 9014",
       "another device"},
      {"TCP forwarded, UDP not",
       {.publicAddress = "11.80.14.2", .router = tcpOnly},
       VerdictKind::NoMapping,
       "TCP port 8014 to this PC, but not UDP",
       nullptr},
      {"a router that answers nonsense is reported as that",
       {.publicAddress = "11.80.14.2", .unusableRouter = nonsense},
       VerdictKind::RouterAnswersNonsense,
       "make no sense",
       "second NAT"},
      {"no router, and the traffic to the service leaves by a tunnel",
       {.publicAddress = "11.80.17.2", .vpnRoute = diagnose::LocalRoute{"10.8.0.2", "wg0", true}},
       VerdictKind::ThroughVpn,
       "leaves through wg0 (from 10.8.0.2)",
       "No router answered"},
      // OpenVPN's half-default routes and wg-quick's policy rule leave the
      // LAN's default route in place: PCP answers there, but the check went
      // through the VPN.
      {"a router behind the VPN is no second NAT",
       {.publicAddress = "11.80.17.2",
        .router = routerWithExternal("11.80.14.2"),
        .vpnRoute = diagnose::LocalRoute{"10.8.0.2", "tun0", true}},
       VerdictKind::ThroughVpn,
       "not through your router's network, where this PC is 192.168.80.2",
       "second NAT"},
      {"a VPN behind a router of the carrier-grade range is no second NAT either",
       {.publicAddress = "11.80.17.2",
        .router = routerWithExternal("100.72.1.9"),
        .vpnRoute = diagnose::LocalRoute{"10.8.0.2", "tun0", true}},
       VerdictKind::ThroughVpn,
       "the internet sees you as 11.80.17.2",
       "second NAT"},
      {"reachable through the VPN: its exit forwards, the router was not checked",
       {.outcome = check::CheckOutcome::Reachable,
        .publicAddress = "11.80.17.2",
        .router = routerWithExternal("11.80.14.2"),
        .vpnRoute = diagnose::LocalRoute{"10.8.0.2", "tun0", true}},
       VerdictKind::Forwarded,
       "through the VPN on tun0",
       nullptr},
      // With --tcp every line names TCP, and none speaks of datagrams or of
      // a remembered refusal: each connection comes from a new port.
      {"TCP: mapped to this PC, and the connection did not get through",
       {.port = 27015,
        .transport = sys::Transport::Tcp,
        .publicAddress = "11.80.14.2",
        .router = routerWith(MappingState::ToThisPc)},
       VerdictKind::MappedButNothingArrives,
       "forwards TCP port 27015 to 192.168.80.2:27015, but no connection got through. Something "
       "after the mapping stops it: the router's own firewall (allow incoming TCP 27015 there)",
       "datagram"},
      {"TCP: UDP forwarded, TCP not",
       {.port = 27015,
        .transport = sys::Transport::Tcp,
        .publicAddress = "11.80.14.2",
        .router = tcpOnly},
       VerdictKind::NoMapping,
       "UDP port 27015 to this PC, but not TCP: forward TCP port 27015 to 192.168.80.2:27015",
       nullptr},
      {"TCP: reachable",
       {.port = 27015,
        .transport = sys::Transport::Tcp,
        .outcome = check::CheckOutcome::Reachable,
        .publicAddress = "11.80.14.2"},
       VerdictKind::Forwarded,
       "TCP connections to port 27015 reach this PC",
       "UDP"},
      {"TCP: behind a second NAT the advice names TCP",
       {.port = 27015,
        .transport = sys::Transport::Tcp,
        .publicAddress = "11.80.14.2",
        .router = routerWithExternal("192.168.1.2")},
       VerdictKind::SecondNat,
       "forward TCP port 27015 on it to 192.168.1.2",
       "UDP"},
      {"no router: the advice names this PC and its gateway",
       {.publicAddress = "11.80.14.2",
        .thisPcAddress = "192.168.80.2",
        .gatewayAddress = "192.168.80.1"},
       VerdictKind::NoRouterAnswered,
       "192.168.80.2:8014",
       nullptr},
  };
  for (const Row& row : rows) {
    diagnose::Verdict verdict = diagnose::decideVerdict(row.facts);
    EXPECT_EQ(verdict.kind, row.kind) << row.name << ": " << verdict.line;
    // The full line goes into the failure message, because a missing fragment alone would not show
    // what was said instead.
    EXPECT_NE(verdict.line.find(row.says), std::string::npos) << row.name << ": " << verdict.line;
    // The null check is required: find() with a null pointer is undefined.
    if (row.never) {
      EXPECT_EQ(verdict.line.find(row.never), std::string::npos)
          << row.name << ": " << verdict.line;
    }
  }
}

// Builds a report with only what the IPv6 verdict looks at. With the defaults, it is an address
// whose kind is not marked and a check without a failure.
check::Ipv6CheckReport ipv6Check(check::CheckOutcome outcome,
                                 std::optional<check::RequestFailure> failure = std::nullopt,
                                 check::Ipv6AddressKind kind = check::Ipv6AddressKind::Unmarked) {
  check::Ipv6CheckReport report;
  // The two kinds get different addresses, so an expected text shows which one was named. An
  // unmarked address shares 2001:db8:80::2 with the stable one.
  report.thisPcAddress =
      kind == check::Ipv6AddressKind::Temporary ? "2001:db8:80:0:9db0:1:2:3" : "2001:db8:80::2";
  report.addressKind = kind;
  report.check.result.outcome = outcome;
  report.check.result.failure = std::move(failure);
  return report;
}

// The firewall is known to be on in both variants; the argument decides only whether the advice
// may offer a pinhole, which takes the router's consent.
diagnose::RouterView routerWithIpv6Firewall(bool pinholesAllowed) {
  diagnose::RouterView view = routerWithExternal("11.80.14.2");
  view.ipv6FirewallKnown = view.ipv6FirewallEnabled = true;
  view.ipv6PinholesAllowed = pinholesAllowed;
  return view;
}

// The IPv6 result names a culprit only as far as the facts show one.
TEST(Ipv6Verdict, FromTheFacts) {
  using check::CheckOutcome;
  using check::Ipv6AddressKind;
  using diagnose::Ipv6VerdictKind;
  // The reason is all that is set. The verdict has to look at it first, since the check inside
  // this report never ran.
  check::Ipv6CheckReport notTried;
  notTried.notTried = "this PC has no global IPv6 address";
  // Marks the address as stable, the one the advice should name because it lasts. As the main
  // check it is paired with a temporary one in the rows about privacy addresses.
  const auto stable = [](CheckOutcome outcome) {
    return ipv6Check(outcome, std::nullopt, Ipv6AddressKind::Stable);
  };
  // Used in two roles: beside a stable check it is the address the system sends from, and alone it
  // is the only one there is, so the advice must warn that it changes.
  const auto temporary = [](CheckOutcome outcome) {
    return ipv6Check(outcome, std::nullopt, Ipv6AddressKind::Temporary);
  };
  struct Row {
    const char* name;
    // Without a router in the facts, nothing confirms who blocks the traffic, so the verdict stays
    // a guess. With its firewall known to be on, the router is named; once a pinhole is open and
    // still nothing arrives, suspicion moves to this PC's firewall.
    diagnose::Ipv6Facts facts;
    Ipv6VerdictKind kind;
    // For a failed request the system's text is expected on one line: "Socket Error #
    // 10061\r\nConnection refused." becomes "Socket Error # 10061: Connection refused", with the
    // line break turned into a colon and the final full stop gone.
    const char* says;   // in the result or the advice
    // Where only the temporary address was reached, this holds that address with its port: the
    // result may mention it, but the advice must not tell the user to open it.
    const char* never;  // in neither, or nullptr
  } rows[] = {
      {"not tried, and why",
       {.check = notTried},
       Ipv6VerdictKind::NotTried,
       "no global IPv6",
       nullptr},
      {"nothing arrived and no router says why: a hedged guess",
       {.check = ipv6Check(CheckOutcome::NoData)},
       Ipv6VerdictKind::NothingArrives,
       "most likely your router's",
       "--map"},
      {"the router says its firewall is on",
       {.check = ipv6Check(CheckOutcome::NoData), .router = routerWithIpv6Firewall(true)},
       Ipv6VerdictKind::RouterFirewall,
       "--map",
       nullptr},
      {"a router that allows no pinholes is not asked for one",
       {.check = ipv6Check(CheckOutcome::NoData), .router = routerWithIpv6Firewall(false)},
       Ipv6VerdictKind::RouterFirewall,
       "allows no pinholes",
       "with --map"},
      {"a pinhole refused is not suggested again",
       {.check = ipv6Check(CheckOutcome::NoData),
        .router = routerWithIpv6Firewall(true),
        .pinholeRefusal = "the router refused: UPnP error 606"},
       Ipv6VerdictKind::RouterFirewall,
       "606",
       "--map"},
      {"nothing through Quorvel's pinhole either: this PC's firewall",
       {.check = ipv6Check(CheckOutcome::NoData),
        .router = routerWithIpv6Firewall(true),
        .pinholeOpened = true},
       Ipv6VerdictKind::PinholeButNothingArrives,
       "this PC's firewall",
       nullptr},
      {"this PC refused the request over IPv6",
       {.check = ipv6Check(CheckOutcome::FirewallRefused,
                           check::RequestFailure{check::FailureKind::Socket, 10013,
                                                 "Socket Error # 10013\r\nAccess denied."})},
       Ipv6VerdictKind::HostFirewall,
       "refused",
       nullptr},
      // Privacy addresses: the stable address is checked and advised, the
      // temporary one the system sends from is checked beside it.
      {"the stable address reached, the temporary one not: both are said",
       {.check = stable(CheckOutcome::Reachable), .temporary = temporary(CheckOutcome::NoData)},
       Ipv6VerdictKind::Reachable,
       "reachable at the stable address 2001:db8:80::2, not at the temporary address "
       "2001:db8:80:0:9db0:1:2:3",
       nullptr},
      {"both reached",
       {.check = stable(CheckOutcome::Reachable), .temporary = temporary(CheckOutcome::Reachable)},
       Ipv6VerdictKind::Reachable,
       "and at the temporary address",
       "not at"},
      {"only the temporary address reached: the stable one is advised",
       {.check = stable(CheckOutcome::NoData), .temporary = temporary(CheckOutcome::Reachable)},
       Ipv6VerdictKind::TemporaryAddressOnly,
       "Allow incoming UDP 8014 to [2001:db8:80::2]:8014",
       "[2001:db8:80:0:9db0:1:2:3]:8014"},
      {"neither reached: the advice names the stable address, the result both",
       {.check = stable(CheckOutcome::NoData),
        .temporary = temporary(CheckOutcome::NoData),
        .router = routerWithIpv6Firewall(true)},
       Ipv6VerdictKind::RouterFirewall,
       "at the temporary address 2001:db8:80:0:9db0:1:2:3 that this PC sends from) / Allow "
       "incoming UDP 8014 to [2001:db8:80::2]:8014",
       nullptr},
      {"only a temporary address: the advice says it changes",
       {.check = temporary(CheckOutcome::NoData)},
       Ipv6VerdictKind::NothingArrives,
       "(a temporary address: it changes within a day)",
       nullptr},
      {"the service not asked is no verdict on the port",
       {.check = ipv6Check(CheckOutcome::ServiceNotAsked,
                           check::RequestFailure{check::FailureKind::Socket, 10061,
                                                 "Socket Error # 10061\r\nConnection refused."})},
       Ipv6VerdictKind::ServiceNotAsked,
       "(Socket Error # 10061: Connection refused)",
       "firewall"},
  };
  for (const Row& row : rows) {
    diagnose::Ipv6Verdict verdict = diagnose::decideIpv6Verdict(row.facts);
    // Joined so that one search covers both parts. A forbidden text is then caught in either, and
    // an expected one may run across the " / ", as in the row where neither address is reached:
    // the result ends with the temporary address and the advice begins with the stable one.
    std::string said = verdict.result + " / " + verdict.advice;
    EXPECT_EQ(verdict.kind, row.kind) << row.name << ": " << said;
    EXPECT_NE(said.find(row.says), std::string::npos) << row.name << ": " << said;
    // Rows with nullptr forbid nothing, and the pointer must not reach find().
    if (row.never) {
      EXPECT_EQ(said.find(row.never), std::string::npos) << row.name << ": " << said;
    }
  }
}

}  // namespace
