// SPDX-License-Identifier: Apache-2.0
#pragma once
// The request head as data: request line and headers in their order, turned
// into bytes with nothing added.

#include <string>
#include <vector>

#include "net/HttpReply.h"

struct HttpRequestHead {
  std::string method = "GET";
  std::string target;
  std::string version = "1.1";
  std::vector<HttpHeader> headers;

  // Raises EIdException when a field holds CR or LF, which would let it
  // smuggle further lines into the request.
  std::string toBytes() const;
};
