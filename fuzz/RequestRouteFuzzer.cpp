// SPDX-License-Identifier: Apache-2.0
// The request route on arbitrary methods and targets: the input is the
// method's name, a blank, and the target, as on a request line.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "RequestRoute.h"

using quorvel::service::routeRequest;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view name = line.substr(0, blank);
  http::verb method = http::string_to_verb({name.data(), name.size()});
  std::string_view target = line.substr(blank + 1);
  auto route = routeRequest(method, target);
  switch (route.status) {
    case http::status::ok: {
      // The limits are asked with one exact query, and name no port.
      if (route.limits) {
        if (method != http::verb::get || route.port != 0 || route.tcpConnect ||
            target != "/cgi-bin/brennix.cgi?u=limits")
          __builtin_trap();
        break;
      }
      // Only a GET of the one script asking for a datagram or a connection
      // attempt, with a port from 1 to 65535, is served.
      const std::string_view prefix = route.tcpConnect ? "/cgi-bin/brennix.cgi?u=connecttcp="
                                                       : "/cgi-bin/brennix.cgi?u=sendudp=";
      if (method != http::verb::get || route.port == 0 || target.substr(0, prefix.size()) != prefix)
        __builtin_trap();
      for (char c : target.substr(prefix.size()))
        if (!std::isdigit(static_cast<unsigned char>(c))) __builtin_trap();
      break;
    }
    case http::status::bad_request:
    case http::status::not_found:
    case http::status::method_not_allowed:
      if (route.port != 0 || route.tcpConnect || route.limits) __builtin_trap();
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
