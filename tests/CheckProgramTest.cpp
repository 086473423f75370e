// quorvel-check as a program: its exit codes, and a request that the
// operating system refuses (a seccomp filter makes connect() fail with
// EACCES, as a blocking firewall does), which must show the firewall text.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ScriptedHttpServer.h"
#include "support/SyscallDenial.h"
#include "sys/UdpSocket.h"

namespace {

// Runs quorvel-check with arguments, connect() refused first if asked;
// returns its exit status (100: no seccomp here) and stdout+stderr.
std::pair<int, std::string> runCheckProgram(std::vector<std::string> arguments,
                                            bool refuseConnect = false) {
  int output[2];
  if (::pipe(output) != 0) return {-1, ""};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], 1);
    ::dup2(output[1], 2);
    if (refuseConnect && !denySyscall(__NR_connect, EACCES)) ::_exit(100);
    std::vector<char*> argv{const_cast<char*>(QUORVEL_CHECK_BINARY)};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(QUORVEL_CHECK_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  std::string printed;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(output[0], buffer, sizeof buffer)) > 0)
    printed.append(buffer, static_cast<std::size_t>(got));
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

TEST(Firewall, RefusedConnectShowsTheFirewallText) {
  auto [status, printed] = runCheckProgram({"--json", "--service", "127.0.0.1:1"}, true);
  if (status == 100) GTEST_SKIP() << "seccomp is not available here";
  EXPECT_EQ(status, 3) << printed;
  EXPECT_EQ(printed,
            "{\"rows\":[\"Website: Socket Error # 10013\",\"Access denied.\",\"\"],"
            "\"status\":\"Your firewall blocks this App !\"}\n");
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
  // The error display's text, then the (empty) status line.
  EXPECT_EQ(held, "Could not bind socket. Address and port are already in use.\n\n");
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
// asked" (5); no datagram arrives in any of these.
TEST(ConsoleProgram, ExitStatusTellsANotForwardedPortFromAServiceNotAsked) {
  struct Row {
    const char* name;
    std::vector<ServerStep> script;  // empty: nothing listens
    int status;
  };
  const Row rows[] = {
      {"200 without a datagram",
       {ServerStep::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
       1},
      {"refused", {}, 5},
      {"404", {ServerStep::send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}, 5},
      {"204", {ServerStep::send("HTTP/1.1 204 No Content\r\n\r\n")}, 5},
      {"closed before a status line", {ServerStep::close()}, 5},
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
    EXPECT_NE(printed.find("Error: no UDP data received\n"), std::string::npos) << printed;
  }
}

}  // namespace
