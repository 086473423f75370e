// SPDX-License-Identifier: Apache-2.0
// quorvel-check --port FIRST-LAST against the bundled service on loopback,
// started with a tight rate and a small range cap of its own (so POSIX only:
// under Wine the service beside the tests runs with the default setup).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"
#include "sys/UdpSocket.h"

namespace {

std::pair<int, std::string> runCheck(const std::vector<std::string>& arguments) {
  ProgramRun run = runProgram(QUORVEL_CHECK_BINARY, arguments);
  return {run.exitStatus, run.output};
}

// --port FIRST-LAST checks each port in turn, within the cap the service
// states: a port another program holds is not checked and the others are,
// a 429 is waited out as its Retry-After says, and a range over the cap is
// a usage error. An older service states no cap: the default holds.
TEST(RangeCheckProgram, ChecksEachPortWithinTheServicesCap) {
  // One datagram in 3 s, none ahead: the third port meets the rate limit.
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--rate", "20", "--burst", "0", "--range-ports", "3"});
  const std::string serviceAddress = "127.0.0.1:" + std::to_string(service.port());
  sys::UdpSocket held;
  held.open(sys::AddressFamily::IPv4);
  ASSERT_EQ(held.bindAny(27116), sys::kNoError);
  auto [status, printed] =
      runCheck({"--json", "--port", "27115-27117", "--service", serviceAddress});
  EXPECT_EQ(status, 4) << printed;
  for (const char* expected :
       {R"("outcome":"reachable","port":27115,"publicAddress":"127.0.0.1","rateLimitWaits":0,)",
        R"("outcome":"not-run","port":27116,)",
        R"("outcome":"reachable","port":27117,"publicAddress":"127.0.0.1","rateLimitWaits":1,)",
        // Loopback sends a datagram to one's own address straight back.
        R"("hairpinning":"yes","lanAddress":"127.0.0.1","outcome":"reachable","port":27117,)",
        R"("range":{"first":27115,"last":27117},"rangeCap":{"ports":3,"statedByService":true})",
        " s, as it asks, before port 27117\n"})
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\n" << printed;

  auto [overStatus, over] = runCheck({"--port", "27115-27118", "--service", serviceAddress});
  EXPECT_EQ(overStatus, 2) << over;
  EXPECT_EQ(over.rfind("quorvel-check: --port 27115-27118 names 4 ports; the test service "
                       "checks at most 3 as one range\n",
                       0),
            0u)
      << over;

  ScriptedHttpServer older({ServerStep::send(
      "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")});
  auto [olderStatus, olderOver] =
      runCheck({"--port", "1000-1016", "--service", "127.0.0.1:" + std::to_string(older.port())});
  EXPECT_EQ(olderStatus, 2) << olderOver;
  EXPECT_NE(olderOver.find("checks at most 16 as one range (its default: it states none)"),
            std::string::npos)
      << olderOver;

  for (const char* wrong : {"5-3", "0-3", "1-65536", "3-", "1--3"}) {
    auto [usageStatus, usage] = runCheck({"--port", wrong});
    EXPECT_EQ(usageStatus, 2) << wrong;
    EXPECT_EQ(usage.rfind("quorvel-check: --port takes FIRST-LAST", 0), 0u) << usage;
  }
  EXPECT_EQ(runCheck({"--port", "27115-27117", "--diagnose"}).first, 2);
}

// A datagram that comes a moment after the service's answer (a loaded PC, a
// slow path) still counts for its port: each port's line is a verdict.
TEST(RangeCheckProgram, ADatagramALittleLateStillCounts) {
  UdpSender late;
  ScriptedHttpServer service(
      {{ServerStep::send("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                         "Content-Length: 0\r\n\r\n")},
       {ServerStep::send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"),
        ServerStep::pause(400), ServerStep::call([&late] { late.send("late", 27119); })}});
  auto [status, printed] = runCheck({"--json", "--port", "27119-27119", "--service",
                                     "127.0.0.1:" + std::to_string(service.port())});
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find(R"("outcome":"reachable","port":27119,)"), std::string::npos) << printed;
}

}  // namespace
