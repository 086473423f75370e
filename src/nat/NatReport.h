// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --nat's output: the one place a NatResult becomes words
// (for people) or fixed strings (for programs).

#include <nlohmann/json.hpp>
#include <string>

#include "nat/NatBehaviour.h"

namespace nat {

// What follows for peers, in a player's words; empty when unknown.
std::string peerReachText(PeerReach reach);
inline constexpr char kHairpinAdvice[] = "players on your own network must use your LAN address";
// The fixed string programs read: "yes", "no" or "unknown".
const char* hairpinningKey(Hairpinning hairpinning);

// One line each: the server, the public address, mapping, filtering,
// hairpinning, then what follows.
std::string reportAsText(const NatResult& result);
// One JSON object (and a newline): enums as fixed strings, addresses as
// "a.b.c.d:port" or null.
std::string reportAsJson(const NatResult& result);
nlohmann::json reportAsJsonObject(const NatResult& result);
// "mapping K, filtering K, hairpinning K" in the fixed strings, or why
// nothing was found.
std::string behaviourSummary(const NatResult& result);

}  // namespace nat
