// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a request asks for, decided from its method and target alone.

#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <ostream>  // Boost 1.74 status.hpp streams without including it
#include <string_view>

namespace quorvel::service {

struct RequestRoute {
  boost::beast::http::status status = boost::beast::http::status::ok;
  std::uint16_t port = 0;   // set when status is ok: the port to send or connect to
  bool tcpConnect = false;  // a connection attempt is asked for, not a datagram
  bool limits = false;      // the service's limits are asked for: nothing is sent
};

// GET /cgi-bin/brennix.cgi?u=sendudp=N or ?u=connecttcp=N with N from 1 to
// 65535, or ?u=limits; 404 for other paths, 405 for other methods, 400 for a malformed query.
RequestRoute routeRequest(boost::beast::http::verb method, std::string_view target);

}  // namespace quorvel::service
