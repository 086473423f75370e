// quorvel-check as a program: its exit codes, and a request that the
// operating system refuses (a seccomp filter makes connect() fail with
// EACCES, as a blocking firewall does), which must show the firewall text.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "sys/UdpSocket.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

// In the child: from here on, connect() is refused with EACCES.
bool denyConnect() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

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
    if (refuseConnect && !denyConnect()) ::_exit(100);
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
  if (kArch == 0) GTEST_SKIP() << "no seccomp filter for this architecture";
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
