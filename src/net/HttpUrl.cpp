// SPDX-License-Identifier: Apache-2.0
#include "net/HttpUrl.h"

#include <charconv>

#include "net/AsciiText.h"
#include "net/EIdException.h"

// Peels the URL from left to right, first the scheme, then everything up to the first slash, then
// an optional port, and throws at the first part that does not fit.
HttpUrl HttpUrl::parse(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !equalsIgnoreCase(url.substr(0, kScheme.size()), kScheme))
    throw EIdException("Unsupported URL: " + std::string(url));
  url.remove_prefix(kScheme.size());
  HttpUrl parsed;
  std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) parsed.target = std::string(url.substr(slash));
  std::size_t colon = authority.find(':');
  parsed.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first non-digit, so "80x" fails the end check. "99999" fits the
    // wider unsigned and fails the range check before the cast could wrap it.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        port == 0 || port > 65535)
      throw EIdException("Invalid port in URL: " + std::string(digits));
    parsed.port = static_cast<std::uint16_t>(port);
  }
  if (parsed.host.empty()) throw EIdException("URL names no host.");
  return parsed;
}
