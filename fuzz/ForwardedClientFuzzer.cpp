// SPDX-License-Identifier: Apache-2.0
// The forwarded-client extraction on arbitrary header lines. The first byte
// picks the header ('F': Forwarded, anything else: X-Forwarded-For); the
// rest is split into lines at LF. Several lines of a header are one list, so
// joining them with commas must name the same client.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ClientAddress.h"

using namespace quorvel::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto header = data[0] == 'F' ? ForwardingHeader::forwarded : ForwardingHeader::xForwardedFor;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = rest.find('\n', start);
    lines.push_back(rest.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto client = forwardedClient(header, lines);

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "," : "") + std::string(lines[i]);
  if (forwardedClient(header, {joined}) != client) __builtin_trap();

  if (client) {
    // A client is a plain address: never a mapped IPv4 one, never with a zone.
    if (client->is_v6() && (client->to_v6().is_v4_mapped() || client->to_v6().scope_id() != 0))
      __builtin_trap();
    if (isGlobalUnicast(*client) &&
        (client->is_loopback() || client->is_multicast() || client->is_unspecified()))
      __builtin_trap();
    if (isGlobalUnicast(*client) && !isAllowedForwardedTarget(*client, {})) __builtin_trap();
  }
  return 0;
}
