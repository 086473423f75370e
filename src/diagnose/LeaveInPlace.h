// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whether --map may remove what its add request made, or must leave it so as
// not to take away a mapping this PC had before. PCP and NAT-PMP cannot list
// mappings, and a router hands an existing one back to its owner as if it
// were new; their removal goes by this PC's port, whatever the external one.

#include <optional>
#include <string>
#include <vector>

#include "diagnose/RouterView.h"

namespace diagnose {

// Removal is safe only when a listing of the same router (UPnP IGD) showed
// UDP `port` free before, and the removal can touch nothing but that external
// port: the protocol that listed it asks by it, or the router granted `port`.
// `added` is the add request's answer, or empty while none came.
// Returns why the mapping must stay, or empty when it may go.
std::string whyLeaveInPlace(const std::vector<RouterView>& before, const RouterView& adding,
                            const std::optional<MappingChange>& added, std::uint16_t port);

}  // namespace diagnose
