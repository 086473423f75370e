// SPDX-License-Identifier: Apache-2.0
#pragma once
// UPnP Internet Gateway Device: Quorvel's own SSDP search, then libminiupnpc's
// SOAP calls to the router's WAN connection service.

#include <memory>

#include "diagnose/RouterGateway.h"
#include "diagnose/SsdpSearch.h"
#include "sys/Transport.h"

namespace diagnose {

class UpnpIgdGateway : public RouterGateway {
 public:
  // Maps and removes `port` of `transport` to this PC's port `port`.
  explicit UpnpIgdGateway(std::uint16_t port = kCheckedPort,
                          sys::Transport transport = sys::Transport::Udp);
  ~UpnpIgdGateway() override;
  RouterProtocol protocol() const override;
  RouterView discover(std::chrono::milliseconds limit) override;
  void endSearchBy(std::chrono::steady_clock::time_point until) override;
  MappingChange addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds limit) override;
  MappingChange removeMapping(std::chrono::milliseconds limit) override;
  MappingChange addPinhole(const std::string& address, std::uint32_t leaseSeconds,
                           std::chrono::milliseconds limit) override;
  MappingChange removePinhole(std::chrono::milliseconds limit) override;

 private:
  struct Device;
  std::uint16_t port_;
  sys::Transport transport_;
  SearchCutoff searchCutoff_;
  std::unique_ptr<Device> device_;
  // The same router found over IPv6, and the pinhole opened through it.
  std::unique_ptr<Device> ipv6Device_;
  std::string pinholeId_;
};

}  // namespace diagnose
