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
  for (const Row& row : rows)
    EXPECT_EQ(diagnose::classifyAddress(row.address), row.range) << row.address;
}

TEST(ServiceReply, PublicAddressFromTheRows) {
  struct Row {
    std::vector<std::string> rows;
    std::optional<std::string> address;
  } rows[] = {
      {{"UDP datagram sent to 11.80.14.2:8014"}, "11.80.14.2"},
      {{"UDP datagram sent to [2001:db8::7]:8014", "(x:1)  UDP message received"}, "2001:db8::7"},
      {{"Website: Socket Error # 10061", "Connection refused.", ""}, std::nullopt},
      {{"HTTP/1.1 429 Too Many Requests"}, std::nullopt},
      {{"UDP datagram sent to "}, std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(diagnose::publicAddressFromRows(row.rows), row.address) << row.rows.front();
}

TEST(DiagnoseOptions, ArgumentsTakenAndRefused) {
  struct Row {
    std::vector<std::string> arguments;
    diagnose::DiagnoseOptions::Taken taken;
    bool map;
    long limitMs;
  } rows[] = {
      {{"--diagnose"}, diagnose::DiagnoseOptions::Taken::Taken, false, 2000},
      {{"--keep-mapping"}, diagnose::DiagnoseOptions::Taken::Taken, true, 2000},
      {{"--discovery-timeout", "350"}, diagnose::DiagnoseOptions::Taken::Taken, false, 350},
      {{"--discovery-timeout"}, diagnose::DiagnoseOptions::Taken::Error, false, 2000},
      {{"--discovery-timeout", "0"}, diagnose::DiagnoseOptions::Taken::Error, false, 2000},
      {{"--discovery-timeout", "2s"}, diagnose::DiagnoseOptions::Taken::Error, false, 2000},
      {{"--discovery-timeout", "60001"}, diagnose::DiagnoseOptions::Taken::Error, false, 2000},
      {{"--json"}, diagnose::DiagnoseOptions::Taken::NotOurs, false, 2000},
  };
  for (Row& row : rows) {
    std::vector<char*> argv{const_cast<char*>("quorvel-check")};
    for (auto& argument : row.arguments) argv.push_back(argument.data());
    diagnose::DiagnoseOptions options;
    std::string error;
    int i = 1;
    EXPECT_EQ(options.take(static_cast<int>(argv.size()), argv.data(), i, error), row.taken)
        << row.arguments.front();
    EXPECT_EQ(options.map, row.map) << row.arguments.front();
    EXPECT_EQ(options.discoveryLimit.count(), row.limitMs) << row.arguments.front();
    EXPECT_EQ(row.taken == diagnose::DiagnoseOptions::Taken::Error, !error.empty())
        << row.arguments.front();
  }
}

diagnose::RouterView routerWithExternal(const std::string& external) {
  diagnose::RouterView view;
  view.protocol = "UPnP IGD";
  view.answered = true;
  view.lanAddress = "192.168.80.2";
  view.externalAddress = external;
  view.mapping = diagnose::MappingState::None;
  return view;
}

TEST(Verdict, FactsNoRouterHereReports) {
  using diagnose::VerdictKind;
  struct Row {
    const char* name;
    diagnose::DiagnosisFacts facts;
    VerdictKind kind;
  } rows[] = {
      {"external address in the carrier-grade range",
       {.publicAddress = "11.80.14.2", .router = routerWithExternal("100.72.1.9")},
       VerdictKind::SecondNat},
      {"external address private, service not asked",
       {.router = routerWithExternal("10.0.0.7")},
       VerdictKind::SecondNat},
      {"public address seen over IPv6 is no second NAT",
       {.publicAddress = "2001:db8::7", .router = routerWithExternal("11.80.14.2")},
       VerdictKind::NoMapping},
      {"a firewall refusal outranks the router",
       {.outcome = diagnose::CheckOutcome::FirewallRefused,
        .router = routerWithExternal("100.72.1.9")},
       VerdictKind::HostFirewall},
      {"a datagram that arrived outranks a second NAT",
       {.outcome = diagnose::CheckOutcome::Reachable,
        .publicAddress = "11.80.14.2",
        .router = routerWithExternal("100.72.1.9")},
       VerdictKind::Forwarded},
  };
  for (const Row& row : rows) {
    diagnose::Verdict verdict = diagnose::decideVerdict(row.facts);
    EXPECT_EQ(verdict.kind, row.kind) << row.name << ": " << verdict.line;
    EXPECT_FALSE(verdict.line.empty()) << row.name;
  }
  auto cgnat = diagnose::decideVerdict(rows[0].facts).line;
  EXPECT_NE(cgnat.find("100.72.1.9 is a carrier-grade NAT (100.64.0.0/10) address"),
            std::string::npos)
      << cgnat;
}

}  // namespace
