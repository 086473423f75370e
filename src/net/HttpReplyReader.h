// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reads one final HTTP/1.1 reply (after any informational ones) from a byte
// source, within bounds that keep a hostile peer from exhausting memory.

#include <cstddef>
#include <string>

#include "net/ByteSource.h"
#include "net/HttpReply.h"

struct HttpReplyLimits {
  std::size_t maxLineLength = 64 * 1024;
  std::size_t maxHeaderLines = 1000;
  std::size_t maxBodySize = 16 * 1024 * 1024;
};

class HttpReplyReader {
 public:
  explicit HttpReplyReader(ByteSource& source, HttpReplyLimits limits = {});

  // Fills `reply` as it goes. Raises EIdConnClosedGracefully, EIdSocketError,
  // or EIdException when a bound is exceeded or the chunked framing is broken.
  void read(HttpReply& reply);

 private:
  enum class LineEnd { Complete, Closed };
  LineEnd readLine(std::string& line);
  void readStatusAndHeaders(HttpReply& reply);
  void readBody(HttpReply& reply);
  void readChunkedBody(HttpReply& reply);
  // Appends up to `count` bytes; false when the peer closed first.
  bool appendBody(HttpReply& reply, std::size_t count);
  void appendUntilClosed(HttpReply& reply);
  bool fill();
  void checkBodySize(std::size_t size) const;

  ByteSource& source_;
  HttpReplyLimits limits_;
  std::string buffer_;
  std::size_t position_ = 0;
  bool closed_ = false;
};
