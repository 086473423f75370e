// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which part of the IPv4 address space an address belongs to: a router
// whose external address is not public sits behind another NAT.

#include <string>

namespace diagnose {

enum class AddressRange {
  Public,
  Private,             // 10/8, 172.16/12, 192.168/16
  SharedCarrierGrade,  // 100.64/10, the provider's side of a carrier-grade NAT
  DsLite,              // 192.0.0/29, the home end of DS-Lite's tunnel to the provider's NAT
  OtherReserved,       // loopback, link-local, documentation, multicast and the like
  NotIPv4,
};

AddressRange classifyAddress(const std::string& address);
bool isPublic(const std::string& address);
const char* describeRange(AddressRange range);

}  // namespace diagnose
