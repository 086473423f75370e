// SPDX-License-Identifier: Apache-2.0
#pragma once
// This PC's default gateway: the router whose answers count.

#include <string>

namespace diagnose {

// The IPv4 address of the default gateway, or empty when there is none.
std::string defaultGatewayAddress();

// The interface the IPv4 default route leaves by ("wg0"), or empty.
std::string defaultRouteInterface();

}  // namespace diagnose
