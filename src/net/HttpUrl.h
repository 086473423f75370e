// SPDX-License-Identifier: Apache-2.0
#pragma once
// An "http://host[:port]/target" address taken apart.

#include <cstdint>
#include <string>
#include <string_view>

struct HttpUrl {
  std::string host;  // without the port
  std::uint16_t port = 80;
  std::string target = "/";  // path and query exactly as written

  // Raises EIdException for another scheme or a bad port.
  static HttpUrl parse(std::string_view url);
};
