// SPDX-License-Identifier: Apache-2.0
#pragma once
// One way of talking to the router (UPnP IGD; PCP with its NAT-PMP
// fallback). Every call returns within its time limit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnose/RouterView.h"
#include "sys/Transport.h"

namespace diagnose {

class RouterGateway {
 public:
  virtual ~RouterGateway() = default;
  virtual RouterProtocol protocol() const = 0;
  virtual RouterView discover(std::chrono::milliseconds limit) = 0;
  // Another protocol heard from the default gateway: a discover() still
  // searching for its router gives up by `until`. Safe from any thread.
  virtual void endSearchBy(std::chrono::steady_clock::time_point /*until*/) {}
  // Only after a discover() that answered: the checked port (8014 unless
  // quorvel-check --port names another) of the checked transport (UDP unless
  // --tcp) to the same port of this PC.
  virtual MappingChange addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds limit) = 0;
  // Removes that mapping, and nothing else (PCP: only one
  // this object's requests made). --map calls it only when whyLeaveInPlace()
  // allows; --unmap only for a mapping that is Quorvel's or cannot be told.
  virtual MappingChange removeMapping(std::chrono::milliseconds limit) = 0;

  // IPv6 has no NAT: a pinhole through the router's firewall lets the checked port
  // reach `address`, this PC's global IPv6 address. Only protocols that can
  // open one override these; the removal takes only the pinhole this
  // object's request opened or was handed.
  virtual MappingChange addPinhole(const std::string& /*address*/, std::uint32_t /*leaseSeconds*/,
                                   std::chrono::milliseconds /*limit*/) {
    return {.detail = std::string(protocolName(protocol())) + " opens no IPv6 pinholes here"};
  }
  virtual MappingChange removePinhole(std::chrono::milliseconds /*limit*/) {
    return {.detail = "no pinhole to remove"};
  }
};

// The protocols this build speaks, most informative first (UPnP IGD can list
// mappings; PCP and NAT-PMP cannot), each for `port` of `transport`. Empty
// where the libraries were not built in.
std::vector<std::unique_ptr<RouterGateway>> makeRouterGateways(
    std::uint16_t port = kCheckedPort, sys::Transport transport = sys::Transport::Udp);
// For the report: what this build does not try, and why.
std::vector<std::string> protocolsNotTried();

}  // namespace diagnose
