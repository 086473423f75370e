// SPDX-License-Identifier: Apache-2.0
#include "diagnose/ServerEpoch.h"

namespace diagnose {

bool epochShowsLostState(std::uint32_t previousEpoch, std::uint32_t currentEpoch,
                         std::uint32_t clientSeconds) {
  // One second back is rounding on the server, not a restart.
  if (std::int64_t{currentEpoch} < std::int64_t{previousEpoch} - 1) return true;
  std::int64_t server = std::int64_t{currentEpoch} - previousEpoch;
  if (server < 0) server = 0;
  std::int64_t client = clientSeconds;
  // Either clock may run up to 1/16 fast or slow, plus two seconds of slack.
  return client + 2 < server - server / 16 || server + 2 < client - client / 16;
}

}  // namespace diagnose
