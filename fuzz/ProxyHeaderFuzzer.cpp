// SPDX-License-Identifier: Apache-2.0
// The PROXY header parser on arbitrary bytes. The service parses the buffer
// again each time more bytes arrive, so a decision, once made on a prefix,
// must not change when more bytes follow.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ProxyHeader.h"

using quorvel::service::parseProxyHeader;
using quorvel::service::ProxyHeader;

namespace {
bool sameHeader(const ProxyHeader& a, const ProxyHeader& b) {
  return a.state == b.state && a.length == b.length && a.source == b.source;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProxyHeader whole = parseProxyHeader(bytes);
  if (whole.state == ProxyHeader::State::complete) {
    if (whole.length == 0 || whole.length > size) __builtin_trap();
    // The header alone gives the same header.
    if (!sameHeader(parseProxyHeader(bytes.substr(0, whole.length)), whole)) __builtin_trap();
  } else if (whole.length != 0 || whole.source) {
    __builtin_trap();  // nothing is named before the header is complete
  }
  // Every prefix either asks for more or has decided as the whole input does.
  // Headers are short; longer inputs are checked at their start.
  for (std::size_t cut = 0; cut < std::min<std::size_t>(size, 600); ++cut) {
    ProxyHeader prefix = parseProxyHeader(bytes.substr(0, cut));
    if (prefix.state != ProxyHeader::State::incomplete && !sameHeader(prefix, whole))
      __builtin_trap();
  }
  return 0;
}
