// SPDX-License-Identifier: Apache-2.0
#pragma once
// What has been read of a reply so far; kept up to date while reading so
// that a failure leaves the status line and code of the reply being read.

#include <string>
#include <string_view>
#include <vector>

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpReply {
  int statusCode = -1;
  std::string statusLine;
  std::vector<HttpHeader> headers;
  std::string body;  // raw bytes, not yet decoded
  bool peerClosed = false;

  // The first header of that name (compared without letter case), or nullptr.
  const std::string* header(std::string_view name) const;
  // Every header line of that name read as one comma-separated list, in order.
  std::vector<std::string> headerList(std::string_view name) const;
  bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// Drops the protocol word, takes the next blank-separated word, cuts it at the
// first "." and reads it as a decimal integer; anything else gives -1.
int statusCodeFromStatusLine(std::string_view statusLine);
