// SPDX-License-Identifier: Apache-2.0
#pragma once
// NAT-PMP (RFC 6886) through libnatpmp: the router's external address, and
// mappings. NAT-PMP cannot list mappings, so the mapping state stays unknown.

#include <memory>

#include "diagnose/RouterGateway.h"

namespace diagnose {

class NatPmpGateway : public RouterGateway {
 public:
  NatPmpGateway();
  ~NatPmpGateway() override;
  const char* protocol() const override;
  RouterView discover(std::chrono::milliseconds limit) override;
  MappingChange addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds limit) override;
  MappingChange removeMapping(std::chrono::milliseconds limit) override;

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace diagnose
