// SPDX-License-Identifier: Apache-2.0
// quorvel-check --tcp against the bundled service on loopback: Quorvel's own
// listener, the user's server in its place, a port that refuses and one that
// does not answer, and a service that checks UDP alone.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/ConnectionTarget.h"
#include "support/PortHolderName.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServiceProcess.h"

namespace {

// A TCP socket bound to a port without listening on it: the port is taken,
// and a connection to it is refused.
class BoundNotListening {
 public:
  BoundNotListening() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), length);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~BoundNotListening() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TcpCheckProgram, ReportsWhatTheServiceFound) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000"});
  const std::string serviceAddress = "127.0.0.1:" + std::to_string(service.port());
  const std::optional<std::string> name = portHolderNameOfThisProgram();
  struct Row {
    const char* name;
    // Makes the port's situation, returns the port and keeps what holds it.
    std::function<std::uint16_t(std::shared_ptr<void>&)> arrange;
    int status;
    std::string firstRow;  // with the port for %
    std::string finding;
    std::string statusLine;
  } rows[] = {
      {"a free port: Quorvel listens", [](std::shared_ptr<void>&) { return closedTcpPort(); }, 0,
       "Quorvel listens on TCP port % for the check", "accepted", "reachable"},
      {"the user's server listens",
       [](std::shared_ptr<void>& held) {
         auto server = std::make_shared<ConnectionTarget>(sys::AddressFamily::IPv4);
         held = server;
         return server->port();
       },
       0,
       (name ? *name + " (process " + std::to_string(::getpid()) + ")" : "Another program") +
           " listens on TCP port %: it answers the check",
       "accepted", "reachable"},
      {"taken, nothing listens",
       [](std::shared_ptr<void>& held) {
         auto bound = std::make_shared<BoundNotListening>();
         held = bound;
         return bound->port();
       },
       1, "Another program listens on TCP port %: it answers the check", "refused",
       "refused (nothing listens, or a firewall rejects)"},
      {"a server that no longer answers",
       [](std::shared_ptr<void>& held) {
         auto server = std::make_shared<ConnectionTarget>(sys::AddressFamily::IPv4);
         server->stopAnswering();
         held = server;
         return server->port();
       },
       1, "", "timed-out", "no answer (not forwarded, or dropped)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<void> held;
    const std::string port = std::to_string(row.arrange(held));
    ProgramRun run = runProgram(QUORVEL_CHECK_BINARY,
                                {"--json", "--tcp", "--port", port, "--service", serviceAddress});
    EXPECT_EQ(run.exitStatus, row.status) << run.output;
    std::string firstRow = row.firstRow;
    if (auto at = firstRow.find('%'); at != std::string::npos) firstRow.replace(at, 1, port);
    if (!firstRow.empty()) {
      EXPECT_NE(run.output.find("\"rows\":[\"" + firstRow + "\""), std::string::npos) << run.output;
    }
    EXPECT_NE(run.output.find("\"TCP connection to 127.0.0.1:" + port + ": "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"finding\":\"" + row.finding + "\""), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"status\":\"" + row.statusLine + "\""), std::string::npos)
        << run.output;
  }
}

// A service from before TCP checks refuses the query as malformed: the
// check says so, and nothing passes for reachable.
TEST(TcpCheckProgram, AnOlderServiceAnswersWithAClearError) {
  ScriptedHttpServer older(
      {ServerStep::send("HTTP/1.1 400 Bad Request\r\nContent-Length: 51\r\n\r\n"
                        "Expected ?u=sendudp=PORT with PORT from 1 to 65535.")});
  ProgramRun run =
      runProgram(QUORVEL_CHECK_BINARY, {"--tcp", "--port", std::to_string(closedTcpPort()),
                                        "--service", "127.0.0.1:" + std::to_string(older.port())});
  EXPECT_EQ(run.exitStatus, 5) << run.output;
  EXPECT_NE(run.output.find("unknown (the test service does not check TCP: it answered "
                            "HTTP/1.1 400 Bad Request)"),
            std::string::npos)
      << run.output;
  // The NAT tests send datagrams: they have no TCP form.
  EXPECT_EQ(runProgram(QUORVEL_CHECK_BINARY, {"--tcp", "--nat"}).exitStatus, 2);
}

}  // namespace
