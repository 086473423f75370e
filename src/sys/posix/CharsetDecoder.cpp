// SPDX-License-Identifier: Apache-2.0
#include "sys/CharsetDecoder.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace sys {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

class Converter {
 public:
  explicit Converter(const std::string& from) : handle_(::iconv_open("UTF-32LE", from.c_str())) {}
  ~Converter() {
    if (valid()) ::iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t handle() const { return handle_; }

 private:
  iconv_t handle_;
};

void appendUtf32le(const char* data, std::size_t size, std::u32string& out) {
  for (std::size_t i = 0; i + 3 < size; i += 4) {
    auto byte = [&](std::size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(data[i + k]));
    };
    out += byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  }
}
}  // namespace

bool decodeCharset(std::string_view charset, std::string_view bytes, std::u32string& codePoints) {
  codePoints.clear();
  // iconv reads "//" suffixes as conversion flags; a charset name has none.
  if (charset.empty() || charset.find('/') != std::string_view::npos) return false;
  Converter converter{std::string(charset)};
  if (!converter.valid()) return false;
  codePoints.reserve(bytes.size());
  // iconv takes a non-const input pointer but never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char out[4096];
  while (inLeft > 0) {
    char* outPointer = out;
    std::size_t outLeft = sizeof out;
    std::size_t result = ::iconv(converter.handle(), &in, &inLeft, &outPointer, &outLeft);
    appendUtf32le(out, sizeof out - outLeft, codePoints);
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;  // the output buffer is full; go on
    // An invalid sequence costs one byte; a sequence cut off at the end, the rest.
    codePoints += kReplacement;
    if (errno == EILSEQ) {
      ++in;
      --inLeft;
    } else {
      inLeft = 0;
    }
  }
  return true;
}

}  // namespace sys
