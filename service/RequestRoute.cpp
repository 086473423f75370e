// SPDX-License-Identifier: Apache-2.0
#include "RequestRoute.h"

#include <charconv>

#include "check/RangeWire.h"
#include "check/ServiceWire.h"
#include "check/TcpWire.h"

namespace quorvel::service {

// Checks run from the outside in and the first to fail picks the status: path, then method, then
// query. A POST to an unknown path is therefore 404, not 405. Nothing is sent or connected here;
// the caller acts on the returned route.
RequestRoute routeRequest(boost::beast::http::verb method, std::string_view target) {
  using boost::beast::http::status;
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  if (path != check::kServiceScriptPath) return {status::not_found};
  if (method != boost::beast::http::verb::get) return {status::method_not_allowed};
  if (question == std::string_view::npos) return {status::bad_request};
  std::string_view query = target.substr(question + 1);
  if (query == check::kServiceLimitsQuery) return {status::ok, 0, false, true};
  bool tcpConnect = query.substr(0, check::kServiceTcpQuery.size()) == check::kServiceTcpQuery;
  // A query that is not the TCP form is held to the datagram prefix, so any unknown query fails
  // the next test.
  std::string_view prefix = tcpConnect ? check::kServiceTcpQuery : check::kServicePortQuery;
  if (query.substr(0, prefix.size()) != prefix) return {status::bad_request};
  std::string_view digits = query.substr(prefix.size());
  unsigned port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Parsing must consume every character: "80x" stops early and is refused, while "00080" passes
  // as 80.
  if (digits.empty() || digits.size() > 5 || error != std::errc{} ||
      end != digits.data() + digits.size() || port < 1 || port > 65535)
    return {status::bad_request};
  return {status::ok, static_cast<std::uint16_t>(port), tcpConnect};
}

}  // namespace quorvel::service
