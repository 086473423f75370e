// SPDX-License-Identifier: Apache-2.0
// The service's deployment files, checked by the tools that will read them:
// HAProxy's own configuration check, a YAML parser, the Kubernetes API's
// schema, systemd's security analysis, and the service's option parser for
// every command line in them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/HaproxyProcess.h"

namespace {

const std::string kSource = QUORVEL_SOURCE_DIR;
const std::string kService = QUORVEL_SERVICE_BINARY;

struct CommandResult {
  int status;
  std::string output;
};

CommandResult run(const std::string& command) {
  CommandResult result{-1, ""};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool installed(const std::string& program) { return run("command -v " + program).status == 0; }

std::vector<std::string> lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> all;
  for (std::string line; std::getline(file, line);) all.push_back(line);
  return all;
}

// The service accepts the options: it parses them and stops at --version.
void expectServiceAccepts(const std::string& arguments) {
  CommandResult version = run(kService + " " + arguments + " --version");
  EXPECT_EQ(version.status, 0) << arguments << "\n" << version.output;
}

TEST(ServiceDeploy, HaproxyExampleIsValid) {
  std::string haproxy = HaproxyProcess::program();
  if (haproxy.empty()) GTEST_SKIP() << "haproxy is not installed";
  CommandResult check = run(haproxy + " -c -f " + kSource + "/deploy/haproxy.cfg");
  EXPECT_EQ(check.status, 0) << check.output;
  // The instance command line the example names.
  for (const auto& line : lines(kSource + "/deploy/haproxy.cfg"))
    if (auto at = line.find("quorvel-service --"); at != std::string::npos)
      expectServiceAccepts(line.substr(at + 16));
}

TEST(ServiceDeploy, KubernetesManifestsParseAndKeepTheClientAddress) {
  if (run("/usr/bin/python3 -c 'import yaml'").status != 0)
    GTEST_SKIP() << "python3 with PyYAML (python3-yaml) is not installed";
  CommandResult check = run("/usr/bin/python3 " + kSource + "/tests/support/check_kubernetes.py " +
                            kSource + "/deploy/kubernetes/quorvel-service.yaml " + kService);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(ServiceDeploy, KubernetesManifestsMatchTheApiSchema) {
  if (run("/usr/bin/python3 -c 'import kubernetes'").status != 0)
    GTEST_SKIP() << "python3-kubernetes, whose models carry the API's schema, is not installed";
  CommandResult check =
      run("/usr/bin/python3 " + kSource + "/tests/support/validate_kubernetes_schema.py " +
          kSource + "/deploy/kubernetes/quorvel-service.yaml");
  EXPECT_EQ(check.status, 0) << check.output;
}

// tests/deploy/container-test.sh builds and runs the image; this reads the
// file for what a build cannot show.
TEST(ServiceDeploy, ContainerImageIsNonRootWithOnlyTheProgramsTree) {
  auto all = lines(kSource + "/deploy/Containerfile");
  std::size_t lastFrom = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rfind("FROM ", 0) == 0) lastFrom = i;
  ASSERT_LT(lastFrom, all.size());
  // Nothing but what the build stage copies in: no shell, no package manager.
  EXPECT_EQ(all[lastFrom], "FROM scratch");
  std::vector<std::string> copies, users, runs;
  std::string command;
  // Health and metrics are never published: only the client port is exposed.
  for (const auto& line : all)
    if (line.rfind("EXPOSE ", 0) == 0) {
      EXPECT_EQ(line, "EXPOSE 8080");
    }
  for (std::size_t i = lastFrom + 1; i < all.size(); ++i) {
    const std::string& line = all[i];
    if (line.rfind("COPY ", 0) == 0) copies.push_back(line);
    if (line.rfind("USER ", 0) == 0) users.push_back(line.substr(5));
    if (line.rfind("RUN ", 0) == 0 || line.rfind("ADD ", 0) == 0) runs.push_back(line);
    if (line.rfind("CMD [", 0) == 0) command = line.substr(4);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], "COPY --from=build /runtime /");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_NE(users[0].substr(0, 2), "0:");
  EXPECT_NE(users[0], "0");
  EXPECT_NE(users[0].substr(0, 4), "root");
  EXPECT_TRUE(runs.empty()) << runs.front();
  // The JSON-form CMD as plain arguments.
  std::string arguments;
  for (char c : command)
    if (c != '[' && c != ']' && c != ',') arguments += c == '"' ? '\'' : c;
  expectServiceAccepts(arguments);
}

TEST(ServiceDeploy, SystemdUnitIsSandboxed) {
  std::string unit = kSource + "/service/quorvel-service.service";
  for (const auto& line : lines(unit))
    if (line.rfind("ExecStart=", 0) == 0) expectServiceAccepts(line.substr(line.find(' ') + 1));
  if (!installed("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  CommandResult analysis = run("systemd-analyze security --offline=true --no-pager " + unit);
  ASSERT_EQ(analysis.status, 0) << analysis.output;
  std::string marker = "Overall exposure level for quorvel-service.service: ";
  auto at = analysis.output.find(marker);
  ASSERT_NE(at, std::string::npos) << analysis.output;
  double exposure = std::stod(analysis.output.substr(at + marker.size()));
  EXPECT_LT(exposure, 2.0) << analysis.output;
}

}  // namespace

// An administrator reads the failure off the log: which address, and why.
TEST(ServiceDeploy, AListenerThatCannotOpenIsNamed) {
  const std::string port = std::to_string(20000 + ::getpid() % 20000);
  struct Case {
    std::string command;
    std::string expected;
  } cases[] = {
      {kService + " --metrics-listen none --listen 127.0.0.1:" + port +
           " --listen 127.0.0.1:" + port,
       "cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      // As a user without the capability the unit grants.
      {"setpriv --reuid=65534 --regid=65534 --clear-groups " + kService +
           " --metrics-listen none --listen 127.0.0.1:80",
       "cannot listen on 127.0.0.1:80: Permission denied (a port below 1024 needs root or "
       "CAP_NET_BIND_SERVICE"},
  };
  for (const auto& c : cases) {
    if (c.command.rfind("setpriv", 0) == 0 && ::geteuid() != 0) continue;  // already unprivileged
    CommandResult result = run("timeout 10 " + c.command);
    EXPECT_EQ(result.status, 1) << c.command << "\n" << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
  }
}
