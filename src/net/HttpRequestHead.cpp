// SPDX-License-Identifier: Apache-2.0
#include "net/HttpRequestHead.h"

#include "net/EIdException.h"

namespace {
// Serializes a request head in one pass, checking each field before its text is appended, so a bad
// field throws and the caller gets no partial bytes.
void checkField(const std::string& field) {
  if (field.find_first_of("\r\n") != std::string::npos)
    throw EIdException("Request field contains a line break.");
}
}  // namespace

std::string HttpRequestHead::toBytes() const {
  checkField(method);
  checkField(target);
  checkField(version);
  std::string bytes = method + " " + target + " HTTP/" + version + "\r\n";
  for (const auto& header : headers) {
    checkField(header.name);
    checkField(header.value);
    bytes += header.name + ": " + header.value + "\r\n";
  }
  // Ends the head, even when there are no headers.
  bytes += "\r\n";
  return bytes;
}
