// quorvel-check as a program: its exit codes, and a request that the
// operating system refuses (a seccomp filter makes connect() fail with
// EACCES, as a blocking firewall does), which must show the firewall text.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/ProgramRunner.h"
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

TEST(ConsoleProgram, ExitCodesForUsageAndAnErrorShown) {
  auto [helpStatus, help] = runCheckProgram({"--help"});
  EXPECT_EQ(helpStatus, 0);
  EXPECT_NE(help.find("Usage: quorvel-check"), std::string::npos);
  EXPECT_EQ(runCheckProgram({"--bogus"}).first, 2);
  EXPECT_EQ(runCheckProgram({"--service", "evil/path"}).first, 2);

  sys::UdpSocket holder;
  holder.open(sys::AddressFamily::IPv4);
  ASSERT_EQ(holder.bindAny(8014), sys::kNoError);
  auto [heldStatus, held] = runCheckProgram({"--service", "127.0.0.1:1"});
  EXPECT_EQ(heldStatus, 4);
  // The error display's text, then the (empty) status line.
  EXPECT_EQ(held, "Could not bind socket. Address and port are already in use.\n\n");
}

}  // namespace
