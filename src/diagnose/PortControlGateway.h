// SPDX-License-Identifier: Apache-2.0
#pragma once
// The router's view through PCP, or NAT-PMP when the router speaks only
// that: its external address, and a UDP or TCP mapping. Neither can list mappings,
// so the mapping state stays unknown, and whether a mapping may be removed is
// the diagnosis's to decide (LeaveInPlace.h).

#include <atomic>
#include <memory>

#include "diagnose/PortControlClient.h"
#include "diagnose/RouterGateway.h"
#include "sys/Transport.h"

namespace diagnose {

class PortControlGateway : public RouterGateway {
 public:
  // Maps and removes `port` of `transport` to this PC's port `port`.
  explicit PortControlGateway(std::uint16_t port = kCheckedPort,
                              sys::Transport transport = sys::Transport::Udp);
  ~PortControlGateway() override;
  // PCP, or NAT-PMP once the router said it speaks only that.
  RouterProtocol protocol() const override;
  RouterView discover(std::chrono::milliseconds limit) override;
  MappingChange addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds limit) override;
  MappingChange removeMapping(std::chrono::milliseconds limit) override;
  // PCP for this PC's IPv6 address, sent to the IPv6 default gateway.
  MappingChange addPinhole(const std::string& address, std::uint32_t leaseSeconds,
                           std::chrono::milliseconds limit) override;
  MappingChange removePinhole(std::chrono::milliseconds limit) override;

 private:
  std::string noAnswer(const PortControlAnswer& answer) const;
  MappingChange removeWith(PortControlClient& client, std::chrono::milliseconds limit) const;

  std::uint16_t port_;
  sys::Transport transport_;
  std::unique_ptr<PortControlClient> client_;
  std::unique_ptr<PortControlClient> ipv6Client_;  // its nonce alone removes the pinhole
  std::string ipv6Router_;
  std::string router_;
  std::atomic<RouterProtocol> protocol_{RouterProtocol::Pcp};
};

}  // namespace diagnose
