// The listener where the kernel refuses to create sockets, through a seccomp
// filter in a child process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "net/EIdSocketError.h"
#include "net/TIdUDPServer.h"
#include "support/HeadlessApp.h"
#include "support/SyscallDenial.h"
#include "support/UdpSender.h"

namespace {

TEST(UdpListenerRefusal, SocketThatCannotBeCreatedRaisesTheSocketError) {
  HeadlessApp h;
  auto server = std::make_unique<TIdUDPServer>(h.app->HandOffs());
  server->DefaultPort = freeUdpPort();
  // In a child where the kernel refuses socket(), creating the socket fails.
  pid_t child = ::fork();
  if (child == 0) {
    if (!denySyscall(__NR_socket, EACCES)) ::_exit(100);
    try {
      server->SetActive(true);
    } catch (const EIdSocketError& e) {
      bool expected =
          std::string(e.what()) == "Socket Error # 10013\r\nAccess denied." && !server->Active();
      ::_exit(expected ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "seccomp is not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
