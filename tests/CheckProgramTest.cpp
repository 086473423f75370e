// quorvel-check as a program: its exit codes, and a request that the
// operating system refuses (a seccomp filter makes connect() fail with
// EACCES, as a blocking firewall does), which must show the firewall text.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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
