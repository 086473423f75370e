// SPDX-License-Identifier: Apache-2.0
#include "app/ServiceRequest.h"

#include <memory>

#include "net/EIdException.h"
#include "net/EIdHTTPProtocolException.h"
#include "net/EIdSocketError.h"
#include "net/TIdHTTP.h"

void askTestService(const std::string& serviceAddress, const std::string& target,
                    TIdIPVersion family, check::CheckResult& result,
                    const std::string& sourceAddress) {
  using check::FailureKind;
  auto http = std::make_unique<TIdHTTP>();
  http->IPVersion = family;
  http->BoundIP = sourceAddress;
  http->Request.BasicAuthentication = true;
  http->HTTPOptions = {THTTPOption::hoInProcessAuth, THTTPOption::hoForceEncodeParams};
  http->Request.UserAgent = "Quorvel";
  try {
    result.body = http->Get("http://" + serviceAddress + target);
  } catch (const EIdSocketError& failure) {
    result.failure = {FailureKind::Socket, failure.LastError(), failure.Message()};
  } catch (const EIdHTTPProtocolException& failure) {
    result.failure = {FailureKind::HttpStatus, 0, failure.Message()};
    result.body = failure.ErrorMessage();
  } catch (const EIdConnClosedGracefully& failure) {
    result.failure = {FailureKind::ClosedEarly, 0, failure.Message()};
  } catch (const Exception& failure) {
    result.failure = {FailureKind::OtherFailure, 0, failure.Message()};
  }
  result.httpStatus = http->ResponseCode();
  result.statusLine = http->ResponseText();
}
