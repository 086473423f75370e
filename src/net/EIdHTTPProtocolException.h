// SPDX-License-Identifier: Apache-2.0
#pragma once
// The final reply's status code lies outside 200 to 299.

#include <string>

#include "net/EIdException.h"

class EIdHTTPProtocolException : public EIdException {
 public:
  EIdHTTPProtocolException(int errorCode, std::string statusLine, std::string errorMessage)
      : EIdException(std::move(statusLine)),
        errorCode_(errorCode),
        errorMessage_(std::move(errorMessage)) {}
  int ErrorCode() const { return errorCode_; }
  // The reply's body as text.
  const std::string& ErrorMessage() const { return errorMessage_; }

 private:
  int errorCode_;
  std::string errorMessage_;
};
