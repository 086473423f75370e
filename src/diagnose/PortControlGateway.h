// SPDX-License-Identifier: Apache-2.0
#pragma once
// The router's view through PCP, or NAT-PMP when the router speaks only
// that: its external address, and a UDP mapping. Neither can list mappings,
// so the mapping state stays unknown.

#include <atomic>
#include <memory>

#include "diagnose/MappingWitness.h"
#include "diagnose/PortControlClient.h"
#include "diagnose/RouterGateway.h"

namespace diagnose {

class PortControlGateway : public RouterGateway {
 public:
  // `witness`, when given, tells what UPnP listed on the same router.
  explicit PortControlGateway(std::shared_ptr<MappingWitness> witness = nullptr);
  ~PortControlGateway() override;
  // "PCP", or "NAT-PMP" once the router said it speaks only that.
  const char* protocol() const override;
  RouterView discover(std::chrono::milliseconds limit) override;
  MappingChange addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds limit) override;
  MappingChange removeMapping(std::chrono::milliseconds limit) override;
  void noteMappingBefore(MappingState state) override;

 private:
  std::string noAnswer(const PortControlAnswer& answer) const;
  bool freeBefore() const;

  std::unique_ptr<PortControlClient> client_;
  std::string router_;
  std::atomic<const char*> protocol_;
  std::shared_ptr<MappingWitness> witness_;
  bool toldFreeBefore_ = false;
  bool mappingAdded_ = false;
  std::uint32_t grantedLifetime_ = 0;
  std::uint16_t grantedPort_ = 0;
};

}  // namespace diagnose
