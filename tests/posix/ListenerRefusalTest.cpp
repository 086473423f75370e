// SPDX-License-Identifier: Apache-2.0
// The listener where the kernel refuses to create sockets or threads, through
// a seccomp filter in a child process.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/EIdException.h"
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

// Hands every thread creation of the calling thread to a supervisor, which
// lets it through or refuses it with EAGAIN. Returns the notification
// descriptor, or -1 when the kernel cannot do this.
int superviseThreadCreation() {
  if (kSeccompArch == 0) return -1;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Answers the next thread creation: through, or refused as when the system
// has no room for another thread.
bool answerThreadCreation(int notifications, bool refuse) {
  seccomp_notif request{};
  if (::ioctl(notifications, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return false;
  seccomp_notif_resp response{};
  response.id = request.id;
  if (refuse)
    response.error = -EAGAIN;
  else
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  return ::ioctl(notifications, SECCOMP_IOCTL_NOTIF_SEND, &response) == 0;
}

// The first listener thread has started and waits in its hand-off when the
// second cannot be started: the failed switch-on must run that hand-off while
// it joins the first thread, as the switch-off does, or both wait for good.
TEST(UdpListenerRefusal, ThreadThatCannotStartEndsTheOthersAfterTheirHandOffs) {
  HeadlessApp h;
  auto server = std::make_unique<TIdUDPServer>(h.app->HandOffs());
  std::vector<std::string> received;
  server->OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes& data, TIdSocketHandle&) {
    received.emplace_back(data.begin(), data.end());
  };
  for (std::uint16_t port : {freeUdpPort(), freeUdpPort()}) server->Bindings.Add().Port = port;
  const std::uint16_t firstPort = server->Bindings[0].Port;

  pid_t child = ::fork();
  if (child == 0) {
    // The supervisor exists before the filter, so its own creation passes.
    std::promise<int> notificationsGiven;
    std::thread supervisor([&, notifications = notificationsGiven.get_future()]() mutable {
      int fd = notifications.get();
      if (fd < 0) return;
      if (!answerThreadCreation(fd, false)) ::_exit(4);
      // The first listener thread runs; give it a datagram and let it hand
      // the read event over before its sibling is refused.
      UdpSender sender;
      sender.send("pending", firstPort);
      if (!h.waitForHandOff()) ::_exit(5);
      if (!answerThreadCreation(fd, true)) ::_exit(6);
    });
    int fd = superviseThreadCreation();
    notificationsGiven.set_value(fd);
    if (fd < 0) ::_exit(100);
    int result = 3;
    try {
      server->SetActive(true);
    } catch (const EIdException& e) {
      bool expected = std::string(e.what()).rfind("Could not start a listener thread: ", 0) == 0 &&
                      !server->Active() && received == std::vector<std::string>{"pending"} &&
                      !server->Bindings[0].HandleAllocated() &&
                      !server->Bindings[1].HandleAllocated();
      result = expected ? 0 : 1;
    }
    supervisor.join();
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "seccomp user notification is not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
