// SPDX-License-Identifier: Apache-2.0
#pragma once
// The description Quorvel gives its mappings on a router that lists them:
// --unmap removes only a mapping that carries it.

namespace diagnose {

inline constexpr char kMappingDescription[] = "Quorvel";

}  // namespace diagnose
