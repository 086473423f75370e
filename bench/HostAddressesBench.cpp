// SPDX-License-Identifier: Apache-2.0
// What the host's-own check costs a request: a lookup in this host's
// addresses and local routes, against a plain search of its interface
// addresses alone measured in the same run, on this host's real tables and
// on a crowded one (a thousand addresses, a hundred AnyIP blocks); and what
// a refresh (once a second at most) costs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "HostAddresses.h"
#include "IpNetwork.h"
#include "LocalRoutes.h"
#include "PrefixSet.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ip = boost::asio::ip;

std::vector<ip::address> askedAddresses() {
  std::vector<ip::address> asked;
  for (unsigned i = 0; i < 4096; ++i) {
    asked.push_back(ip::address_v4(0x08000000u + i * 2654435761u % 0x00FFFFFFu));
    ip::address_v6::bytes_type bytes{
        0x20, 0x01, 0x0d, 0xb8, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
    bytes[15] = static_cast<unsigned char>(i * 7);
    asked.push_back(ip::address_v6(bytes));
  }
  return asked;
}

template <typename Lookup>
double nanosecondsPerLookup(const std::vector<ip::address>& asked, Lookup lookup) {
  const int kRounds = 200;
  std::size_t found = 0;
  auto start = Clock::now();
  for (int round = 0; round < kRounds; ++round)
    for (const auto& address : asked) found += lookup(address);
  double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (found == static_cast<std::size_t>(-1)) std::puts("");  // keeps the loop
  return elapsed / (static_cast<double>(kRounds) * static_cast<double>(asked.size()));
}

void compare(const char* name, const std::vector<quorvel::service::IpNetwork>& interfaces,
             const std::vector<quorvel::service::IpNetwork>& routes,
             const std::vector<ip::address>& asked) {
  std::vector<quorvel::service::AddressBytes> exact;
  for (const auto& network : interfaces)
    exact.push_back(quorvel::service::addressBytes(network.base));
  std::vector<quorvel::service::IpNetwork> all = interfaces;
  all.insert(all.end(), routes.begin(), routes.end());
  quorvel::service::PrefixSet set(all);
  double baseline = nanosecondsPerLookup(asked, [&](const ip::address& address) {
    auto key = quorvel::service::addressBytes(address);
    return std::find(exact.begin(), exact.end(), key) != exact.end();
  });
  double lookup = nanosecondsPerLookup(
      asked, [&](const ip::address& address) { return set.contains(address); });
  std::printf("%s: %zu interface addresses, %zu local routes\n", name, interfaces.size(),
              routes.size());
  std::printf("  interface search alone %.1f ns, addresses and routes %.1f ns, ratio %.2f\n",
              baseline, lookup, lookup / baseline);
}

}  // namespace

int main() {
  auto asked = askedAddresses();
  auto routes =
      quorvel::service::readLocalRoutes().value_or(std::vector<quorvel::service::IpNetwork>{});
  // This host's own: the local table holds each interface address too.
  std::vector<quorvel::service::IpNetwork> interfaces;
  for (const auto& route : routes)
    if (route.prefix == (route.base.is_v4() ? 32u : 128u)) interfaces.push_back(route);
  compare("this host", interfaces, routes, asked);

  std::vector<quorvel::service::IpNetwork> crowdedInterfaces, crowdedRoutes;
  for (unsigned i = 0; i < 1000; ++i)
    crowdedInterfaces.push_back({ip::address_v4(0x0B000000u + i * 977u), 32});
  for (unsigned i = 0; i < 100; ++i)
    crowdedRoutes.push_back({ip::address_v4(0x0C000000u + (i << 8)), 24});
  compare("a crowded host", crowdedInterfaces, crowdedRoutes, asked);

  const int kRefreshes = 200;
  auto start = Clock::now();
  for (int i = 0; i < kRefreshes; ++i) quorvel::service::readLocalRoutes();
  double microseconds =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRefreshes;
  std::printf("reading the local table: %.1f us (once a second at most)\n", microseconds);
  quorvel::service::HostAddresses host;
  std::printf("known to the service here: %zu\n", host.size());
}
