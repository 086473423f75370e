// SPDX-License-Identifier: Apache-2.0
#include "support/ServiceProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Wine cannot start and stop a Linux process as a child, so under Wine the
// service runs beside the tests: the test runner starts it with the same
// arguments before them (scripts/service-fixture.sh) and names the folder
// where it left the port and the arguments it was started with.
namespace {
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
}  // namespace

// The fixture runs as it was started: a test that needs another setup cannot run here.
ServiceProcess::ServiceProcess(std::vector<std::string> arguments, Setup setup) {
  if (!setup.readLogAfterStart || setup.openFileLimit != 0 || setup.refuseIpv6Udp)
    throw std::runtime_error("the service beside the tests runs with the default setup only");
  const char* state = std::getenv("QUORVEL_TEST_SERVICE_STATE");
  if (state == nullptr) throw std::runtime_error("QUORVEL_TEST_SERVICE_STATE is not set");
  std::string wanted;
  for (const auto& argument : arguments) wanted += argument + "\n";
  if (readFile(std::string(state) + "/arguments") != wanted)
    throw std::runtime_error("the service beside the tests runs with other arguments");
  ports_.push_back(static_cast<std::uint16_t>(std::stoi(readFile(std::string(state) + "/port"))));
}

ServiceProcess::~ServiceProcess() = default;

std::vector<std::string> ServiceProcess::logLines() const { return {}; }

bool ServiceProcess::waitForLogLine(const std::string&, int) { return false; }

void ServiceProcess::closeLog() {}

int ServiceProcess::stop() { return 0; }
