// SPDX-License-Identifier: Apache-2.0
// Drives the PCP/NAT-PMP gateway the way --diagnose --map does, for the
// namespace test: discover, add the mapping, wait for a line on stdin while
// the test looks at the router, then remove it unless --map would leave it
// (LeaveInPlace.h). Prints one JSON object per step.
// --upnp first lets UPnP IGD list the router's mapping, as quorvel-check
// does; --free-before stands for a listing that showed UDP 8014 free.
//
// Usage: port-control-probe [--upnp] [--free-before] LIMIT_MS LEASE_SECONDS

#include <chrono>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnose/LeaveInPlace.h"
#include "diagnose/PortControlGateway.h"
#include "diagnose/UpnpIgdGateway.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

nlohmann::json changeJson(const diagnose::MappingChange& change, Clock::time_point start) {
  return {{"done", change.done()},
          {"detail", change.detail},
          {"externalPort", change.externalPort},
          {"mayHaveExistedBefore", change.mayHaveExistedBefore},
          {"leftInPlace", change.leftInPlace},
          {"seconds", secondsSince(start)}};
}

}  // namespace

int main(int argc, char** argv) {
  bool upnp = false, freeBefore = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--upnp") == 0) upnp = true;
    if (std::strcmp(argv[first], "--free-before") == 0) freeBefore = true;
  }
  if (argc - first != 2) {
    std::cerr << "usage: port-control-probe [--upnp] [--free-before] LIMIT_MS LEASE_SECONDS\n";
    return 2;
  }
  std::chrono::milliseconds limit{std::stol(argv[first])};
  auto lease = static_cast<std::uint32_t>(std::stoul(argv[first + 1]));

  std::vector<diagnose::RouterView> before;
  if (upnp) {
    diagnose::RouterView listed = diagnose::UpnpIgdGateway().discover(limit);
    before.push_back(listed);
    std::cout << nlohmann::json{{"step", "upnp"},
                                {"answered", listed.answered},
                                {"mapping", diagnose::describeMapping(listed.mapping)}}
              << std::endl;
  }
  diagnose::PortControlGateway gateway;
  auto start = Clock::now();
  diagnose::RouterView view = gateway.discover(limit);
  std::cout << nlohmann::json{{"step", "discover"},
                              {"protocol", diagnose::protocolName(view.protocol)},
                              {"answered", view.answered},
                              {"failure", view.failure},
                              {"router", view.router},
                              {"lanAddress", view.lanAddress},
                              {"externalAddress", view.externalAddress},
                              {"externalAddressProblem", view.externalAddressProblem},
                              {"seconds", secondsSince(start)}}
            << std::endl;
  if (!view.answered) return 0;
  if (freeBefore) {
    diagnose::RouterView listing;
    listing.answered = true;
    listing.routerAddress = view.routerAddress;
    listing.mapping = diagnose::MappingState::None;
    before.push_back(listing);
  }
  before.push_back(view);

  start = Clock::now();
  diagnose::MappingChange change = gateway.addMapping(lease, limit);
  std::string whyLeave = diagnose::whyLeaveInPlace(before, view, change, diagnose::kCheckedPort);
  change.mayHaveExistedBefore = !whyLeave.empty();
  nlohmann::json added = changeJson(change, start);
  added["step"] = "add";
  added["protocol"] = diagnose::protocolName(gateway.protocol());
  std::cout << added << std::endl;
  std::string line;
  std::getline(std::cin, line);

  start = Clock::now();
  diagnose::MappingChange removal =
      whyLeave.empty() ? gateway.removeMapping(limit)
                       : diagnose::MappingChange{.detail = whyLeave, .leftInPlace = true};
  nlohmann::json removed = changeJson(removal, start);
  removed["step"] = "remove";
  std::cout << removed << std::endl;
  return 0;
}
