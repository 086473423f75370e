// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the reply reader and the body decoder, in pieces
// of varying size as a network would deliver them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/BodyText.h"
#include "net/EIdException.h"
#include "net/HttpReplyReader.h"

namespace {
class PiecewiseSource : public ByteSource {
 public:
  PiecewiseSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    if (offset_ >= size_) return 0;
    // The byte at the cursor picks the piece length, so the fuzzer also
    // explores how replies are split.
    std::size_t piece = 1 + std::size_t{data_[offset_]} % 64;
    piece = std::min({piece, capacity, size_ - offset_});
    std::copy(data_ + offset_, data_ + offset_ + piece, buffer);
    offset_ += piece;
    return piece;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PiecewiseSource source(data, size);
  HttpReplyLimits limits;
  limits.maxLineLength = 4096;  // small bounds so the fuzzer reaches them
  limits.maxHeaderLines = 64;
  limits.maxBodySize = 64 * 1024;
  HttpReply reply;
  try {
    HttpReplyReader(source, limits).read(reply);
  } catch (const EIdException&) {
  }
  const std::string* contentType = reply.header("Content-Type");
  std::string text = bodyToCodePageText(reply.body, contentType ? *contentType : "");
  if (text.size() > reply.body.size()) __builtin_trap();  // decoding never grows the text
  return 0;
}
