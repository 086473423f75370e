// SPDX-License-Identifier: Apache-2.0
// quorvel-check as a program: its exit codes, and a request that the
// operating system refuses (a seccomp filter makes connect() fail with
// EACCES, as a blocking firewall does), which must show the firewall text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/PortHolderName.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServiceProcess.h"
#include "sys/UdpSocket.h"

namespace {

// Runs quorvel-check with arguments, connect() refused first if asked;
// returns its exit status (kRefusalUnavailable: no refusal here) and
// stdout+stderr.
std::pair<int, std::string> runCheckProgram(std::vector<std::string> arguments,
                                            bool refuseConnect = false) {
  ProgramRun run = runProgram(QUORVEL_CHECK_BINARY, arguments, refuseConnect);
  return {run.exitStatus, run.output};
}

TEST(Firewall, RefusedConnectShowsTheFirewallText) {
  auto [status, printed] = runCheckProgram({"--json", "--service", "127.0.0.1:1"}, true);
  if (status == kRefusalUnavailable) GTEST_SKIP() << "no system-call refusal here";
  EXPECT_EQ(status, 3) << printed;
  EXPECT_EQ(printed,
            "{\"rows\":[\"Website: Socket Error # 10013\",\"Access denied.\",\"\"],"
            "\"status\":\"Your firewall blocks this App !\"}\n");
}

TEST(ConsoleProgram, JsonReportOfACheckAgainstTheBundledService) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  auto [status, printed] =
      runCheckProgram({"--json", "--service", "127.0.0.1:" + std::to_string(service.port())});
  EXPECT_EQ(status, 0) << printed;
  EXPECT_TRUE(
      std::regex_match(printed, std::regex(R"(\{"rows":\["UDP datagram sent to 127\.0\.0\.1:8014",)"
                                           R"("\(127\.0\.0\.1:\d+\)  UDP message received"\],)"
                                           R"("status":"All is configured properly"\}\n)")))
      << printed;
}

// --port N checks N: the listener takes N, the service is asked for N, and a
// program that holds N (not 8014) is the one named.
TEST(ConsoleProgram, PortOptionChecksThatPort) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  const std::string serviceAddress = "127.0.0.1:" + std::to_string(service.port());
  // 8014 held: only a check of another port can succeed.
  sys::UdpSocket held8014;
  held8014.open(sys::AddressFamily::IPv4);
  ASSERT_EQ(held8014.bindAny(8014), sys::kNoError);
  auto [status, printed] =
      runCheckProgram({"--json", "--port", "27015", "--service", serviceAddress});
  EXPECT_EQ(status, 0) << printed;
  EXPECT_TRUE(std::regex_match(printed,
                               std::regex(R"(\{"rows":\["UDP datagram sent to 127\.0\.0\.1:27015",)"
                                          R"("\(127\.0\.0\.1:\d+\)  UDP message received"\],)"
                                          R"("status":"All is configured properly"\}\n)")))
      << printed;

  sys::UdpSocket heldN;
  heldN.open(sys::AddressFamily::IPv4);
  ASSERT_EQ(heldN.bindAny(27016), sys::kNoError);
  auto [heldStatus, held] = runCheckProgram({"--port", "27016", "--service", serviceAddress});
  EXPECT_EQ(heldStatus, 4) << held;
  if (const std::optional<std::string> name = portHolderNameOfThisProgram()) {
    EXPECT_NE(held.find(*name + " (process " + std::to_string(::getpid()) +
                        ") holds UDP port 27016, which the check needs free"),
              std::string::npos)
        << held;
  }

  for (const char* wrong : {"0", "65536", "abc", "-1", "80x", ""}) {
    SCOPED_TRACE(wrong);
    auto [usageStatus, usage] = runCheckProgram({"--port", wrong, "--service", serviceAddress});
    EXPECT_EQ(usageStatus, 2) << usage;
    EXPECT_EQ(usage.rfind("quorvel-check: --port takes a number from 1 to 65535", 0), 0u) << usage;
  }
  EXPECT_EQ(runCheckProgram({"--port"}).first, 2);
}

TEST(ConsoleProgram, ExitCodesForUsageAndAnErrorShown) {
  auto [helpStatus, help] = runCheckProgram({"--help"});
  EXPECT_EQ(helpStatus, 0);
  EXPECT_NE(help.find("Usage: quorvel-check"), std::string::npos);
  for (int code = 0; code <= 5; ++code)
    EXPECT_NE(help.find("\n  " + std::to_string(code) + "  "), std::string::npos)
        << "--help does not explain exit status " << code;
  EXPECT_EQ(runCheckProgram({"--bogus"}).first, 2);

  sys::UdpSocket holder;
  holder.open(sys::AddressFamily::IPv4);
  ASSERT_EQ(holder.bindAny(8014), sys::kNoError);
  auto [heldStatus, held] = runCheckProgram({"--service", "127.0.0.1:1"});
  EXPECT_EQ(heldStatus, 4);
  // The error display's text naming the program that holds the port (this
  // test) where the system says who holds it, then the (empty) status line;
  // the JSON report names it as data.
  const std::string pid = std::to_string(::getpid());
  const std::optional<std::string> name = portHolderNameOfThisProgram();
  const std::string holderLine =
      name ? *name + " (process " + pid +
                 ") holds UDP port 8014, which the check needs free: stop that program for the "
                 "check.\n"
           : "";
  EXPECT_EQ(held,
            "Could not bind socket. Address and port are already in use.\n" + holderLine + "\n");
  auto [jsonStatus, json] = runCheckProgram({"--json", "--service", "127.0.0.1:1"});
  EXPECT_EQ(jsonStatus, 4);
  const std::string holderJson =
      name ? "{\"portHolder\":{\"processId\":" + pid + ",\"program\":\"" + *name + "\"}"
           : "\"portHolder\"";
  EXPECT_EQ(json.find(holderJson) != std::string::npos, name.has_value()) << json;
}

TEST(ConsoleProgram, ServiceAddressIsCheckedBeforeAnything) {
  // Port 8014 is held: a check that ran anyway would end with exit status 4.
  sys::UdpSocket holder;
  holder.open(sys::AddressFamily::IPv4);
  ASSERT_EQ(holder.bindAny(8014), sys::kNoError);
  struct Row {
    const char* service;
    const char* says;
  };
  const Row rows[] = {
      {"host:abc", "port must be a number from 1 to 65535"},
      {"host:0", "port must be a number from 1 to 65535"},
      {"host:70000", "port must be a number from 1 to 65535"},
      {"host:-1", "port must be a number from 1 to 65535"},
      {"127.0.0.1:", "port must be a number from 1 to 65535"},
      {":80", "names no host"},
      {"", "needs HOST[:PORT]"},
      {"[::1]:80", "not an IPv6 literal"},
      {"::1", "not an IPv6 literal"},
      {"evil/path", "without a path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.service);
    auto [status, printed] = runCheckProgram({"--service", row.service});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(printed.rfind("quorvel-check: --service ", 0), 0u) << printed;
    EXPECT_NE(printed.find(row.says), std::string::npos) << printed;
  }
  auto [missingStatus, missing] = runCheckProgram({"--service"});
  EXPECT_EQ(missingStatus, 2) << missing;
}

// Scripts tell "the port is not forwarded" (1) from "the service could not be
// asked" (5); no datagram arrives in any of these. The status line is the
// window's, by the window's rule; the exit status goes by the result.
TEST(ConsoleProgram, ExitStatusTellsANotForwardedPortFromAServiceNotAsked) {
  const std::string noData = "Error: no UDP data received";
  struct Row {
    const char* name;
    std::vector<ServerStep> script;  // empty: nothing listens
    int status;
    std::string statusLine;
  } rows[] = {
      {"200 without a datagram",
       {ServerStep::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
       1,
       noData},
      {"refused", {}, 5, noData},
      {"404", {ServerStep::send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}, 5, noData},
      {"204", {ServerStep::send("HTTP/1.1 204 No Content\r\n\r\n")}, 5, noData},
      {"closed before a status line", {ServerStep::close()}, 5, noData},
      // The status line said 200, but the reply then failed: nothing answered.
      {"200 with differing Content-Length values",
       {ServerStep::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nok")},
       5,
       noData},
      // No socket error 10013 happened: the window's text, not the firewall's exit status.
      {"503 whose status line holds 10013",
       {ServerStep::send("HTTP/1.1 503 Busy, retry in 10013 ms\r\nContent-Length: 4\r\n\r\nbusy")},
       5,
       "Your firewall blocks this App !"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<ScriptedHttpServer> server;
    std::string service = "127.0.0.1:1";
    if (!row.script.empty()) {
      server.emplace(row.script);
      service = "127.0.0.1:" + std::to_string(server->port());
    }
    auto [status, printed] = runCheckProgram({"--service", service});
    EXPECT_EQ(status, row.status) << printed;
    EXPECT_NE(printed.find("\n" + row.statusLine + "\n"), std::string::npos) << printed;
  }
}

// The diagnosis goes by the result too: a reply that merely holds the
// firewall's number is a service not asked, and no firewall on this PC is
// blamed.
TEST(ConsoleProgram, DiagnosisBlamesNoFirewallForAReplyHoldingItsNumber) {
  ScriptedHttpServer server(
      {ServerStep::send("HTTP/1.1 503 Busy, retry in 10013 ms\r\nContent-Length: 4\r\n\r\nbusy")});
  auto [status, printed] =
      runCheckProgram({"--diagnose", "--json", "--ipv4-only", "--discovery-timeout", "200",
                       "--service", "127.0.0.1:" + std::to_string(server.port())});
  EXPECT_EQ(status, 5) << printed;
  std::size_t report = printed.find("{\"check\"");
  ASSERT_NE(report, std::string::npos) << printed;
  std::string json = printed.substr(report);
  EXPECT_NE(json.find("\"status\":\"Your firewall blocks this App !\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"verdict\":\"service-not-asked\""), std::string::npos) << json;
  EXPECT_NE(json.find("could not be asked (HTTP/1.1 503 Busy, retry in 10013 ms)"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("host-firewall"), std::string::npos) << json;
}

}  // namespace
