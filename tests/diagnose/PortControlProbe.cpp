// SPDX-License-Identifier: Apache-2.0
// Drives the PCP/NAT-PMP gateway the way --diagnose --map does, for the
// namespace test: discover, add the mapping, wait for a line on stdin while
// the test looks at the router, then remove it. Prints one JSON object per step.
//
// Usage: port-control-probe [--free-before] LIMIT_MS LEASE_SECONDS

#include <chrono>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnose/PortControlGateway.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

nlohmann::json changeJson(const diagnose::MappingChange& change, Clock::time_point start) {
  return {{"done", change.done},
          {"detail", change.detail},
          {"externalPort", change.externalPort},
          {"mayHaveExistedBefore", change.mayHaveExistedBefore},
          {"leftInPlace", change.leftInPlace},
          {"seconds", secondsSince(start)}};
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool freeBefore = argc > 1 && std::strcmp(argv[1], "--free-before") == 0;
  if (freeBefore) ++first;
  if (argc - first != 2) {
    std::cerr << "usage: port-control-probe [--free-before] LIMIT_MS LEASE_SECONDS\n";
    return 2;
  }
  std::chrono::milliseconds limit{std::stol(argv[first])};
  auto lease = static_cast<std::uint32_t>(std::stoul(argv[first + 1]));

  diagnose::PortControlGateway gateway;
  auto start = Clock::now();
  diagnose::RouterView view = gateway.discover(limit);
  std::cout << nlohmann::json{{"step", "discover"},
                              {"protocol", view.protocol},
                              {"answered", view.answered},
                              {"failure", view.failure},
                              {"router", view.router},
                              {"lanAddress", view.lanAddress},
                              {"externalAddress", view.externalAddress},
                              {"externalAddressProblem", view.externalAddressProblem},
                              {"seconds", secondsSince(start)}}
            << std::endl;
  if (!view.answered) return 0;
  if (freeBefore) gateway.noteMappingBefore(diagnose::MappingState::None);

  start = Clock::now();
  nlohmann::json added = changeJson(gateway.addMapping(lease, limit), start);
  added["step"] = "add";
  added["protocol"] = gateway.protocol();
  std::cout << added << std::endl;
  std::string line;
  std::getline(std::cin, line);

  start = Clock::now();
  nlohmann::json removed = changeJson(gateway.removeMapping(limit), start);
  removed["step"] = "remove";
  std::cout << removed << std::endl;
  return 0;
}
