// SPDX-License-Identifier: Apache-2.0
#pragma once
// The SSDP search for Internet Gateway Devices, ended as soon as the
// default gateway has answered: libminiupnpc's own search always waits its
// whole delay, though the router that matters answered in milliseconds.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "sys/SocketTypes.h"

namespace diagnose {

struct SsdpAnswer {
  std::string location;  // the device description's URL
  std::string uniqueServiceName;
};

struct SsdpSearchResult {
  std::vector<SsdpAnswer> answers;  // in the order they came, one per location
  sys::SocketErrorCode error = sys::kNoError;
};

// A time by which a running search ends, set from another thread.
class SearchCutoff {
 public:
  using Clock = std::chrono::steady_clock;
  void endBy(Clock::time_point until) {
    Clock::rep wanted = until.time_since_epoch().count();
    Clock::rep current = end_.load();
    while (wanted < current && !end_.compare_exchange_weak(current, wanted)) {
    }
  }
  Clock::time_point end() const { return Clock::time_point(Clock::duration(end_.load())); }

 private:
  std::atomic<Clock::rep> end_{Clock::time_point::max().time_since_epoch().count()};
};

// Searches for both IGD versions, by multicast and straight at `gateway`
// (where the device answers at once, not after a random share of MX); ends
// once a device whose description lies at `gateway` answered, else after
// `limit` or at `cutoff`'s time. An empty `gateway` waits the whole limit.
SsdpSearchResult searchInternetGatewayDevices(const std::string& gateway,
                                              std::chrono::milliseconds limit,
                                              const SearchCutoff& cutoff);

// "http://192.168.80.1:5000/rootDesc.xml" -> "192.168.80.1".
std::string hostOfUrl(const std::string& url);

}  // namespace diagnose
