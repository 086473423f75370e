// SPDX-License-Identifier: Apache-2.0
#include "app/ServiceRequest.h"

#include <charconv>
#include <memory>

#include "net/EIdException.h"
#include "net/EIdHTTPProtocolException.h"
#include "net/EIdSocketError.h"
#include "net/TIdHTTP.h"

namespace {

// Retry-After as delta-seconds (RFC 9110 10.2.3); an HTTP date is not read.
std::optional<std::uint32_t> retryAfterSeconds(const std::string& value) {
  std::uint32_t seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole value must be digits that fit 32 bits: "120" gives 120, while "120 s" stops before
  // the end, "-5" does not parse and 4294967296 is out of range, so each of these gives nothing.
  if (value.empty() || error != std::errc{} || end != value.data() + value.size())
    return std::nullopt;
  return seconds;
}

}  // namespace

void askTestService(const std::string& serviceAddress, const std::string& target,
                    TIdIPVersion family, check::CheckResult& result,
                    const std::string& sourceAddress) {
  using check::FailureKind;
  // Created outside the try block, because the status, headers and status line are read from it
  // after a failure as well.
  auto http = std::make_unique<TIdHTTP>();
  http->IPVersion = family;
  http->BoundIP = sourceAddress;
  http->Request.BasicAuthentication = true;
  http->HTTPOptions = {THTTPOption::hoInProcessAuth, THTTPOption::hoForceEncodeParams};
  http->Request.UserAgent = "Quorvel";
  // Handlers are tried in order, so the general Exception must stay last or it would hide the
  // specific kinds.
  try {
    result.body = http->Get("http://" + serviceAddress + target);
  } catch (const EIdSocketError& failure) {
    result.failure = {FailureKind::Socket, failure.LastError(), failure.Message()};
  } catch (const EIdHTTPProtocolException& failure) {
    result.failure = {FailureKind::HttpStatus, 0, failure.Message()};
    // Get returned nothing here, so the error reply's body is taken from the exception.
    result.body = failure.ErrorMessage();
  } catch (const EIdConnClosedGracefully& failure) {
    result.failure = {FailureKind::ClosedEarly, 0, failure.Message()};
  } catch (const Exception& failure) {
    result.failure = {FailureKind::OtherFailure, 0, failure.Message()};
  }
  // This runs after success and failure alike, so a status of 200 can stand beside a failure;
  // serviceAnswered() therefore tests both.
  result.httpStatus = http->ResponseCode();
  if (const std::string* retryAfter = http->ResponseHeader("Retry-After"))
    result.retryAfterSeconds = retryAfterSeconds(*retryAfter);
  result.statusLine = http->ResponseText();
}
