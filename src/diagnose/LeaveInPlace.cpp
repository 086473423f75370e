// SPDX-License-Identifier: Apache-2.0
#include "diagnose/LeaveInPlace.h"

#include <algorithm>

namespace diagnose {

// Decides whether a mapping may be removed, and returns the reason to leave it or an empty string.
// The tests build on each other: a listing of the same router must have shown the port free, then
// the protocol's own listing settles it, and only then does the answer to the add request count.
std::string whyLeaveInPlace(const std::vector<RouterView>& before, const RouterView& adding,
                            const std::optional<MappingChange>& added, std::uint16_t port) {
  const std::string lasts =
      ", so Quorvel leaves it in place; it ends with its lease" +
      (added && added->leaseSeconds ? " in " + std::to_string(added->leaseSeconds) + " s"
                                    : std::string());
  // An unknown address is empty, and two empty ones would compare equal, so that case is ruled out
  // first.
  bool listedFree = !adding.routerAddress.empty() &&
                    std::any_of(before.begin(), before.end(), [&](const RouterView& view) {
                      return view.usable() && view.routerAddress == adding.routerAddress &&
                             view.mapping == MappingState::None;
                    });
  if (!listedFree)
    return protocolName(adding.protocol) +
           std::string(" cannot tell whether this PC had this mapping before Quorvel asked") +
           lasts;
  if (adding.mapping == MappingState::None) return {};  // it listed the port it removes
  if (!added || !added->done())
    return protocolName(adding.protocol) +
           std::string(
               " did not answer the request: whether the router added a mapping, and "
               "on which external port, Quorvel cannot tell, so it removes nothing; a "
               "mapping the router may have added ends with its lease");
  // Example: asked for 8014 and granted 40000, the mapping stays.
  if (added->externalPort != port)
    return "the router gave external port " + std::to_string(added->externalPort) + ", not " +
           std::to_string(port) + ": this PC may have held that mapping before" + lasts;
  return {};
}

}  // namespace diagnose
