// SPDX-License-Identifier: Apache-2.0
#include "sys/CodePage.h"

#include "sys/Windows1252.h"

namespace sys {

// Linux has no 8-bit code page of its own; texts are held in Windows-1252.
char32_t unicodeFromCodePageChar(unsigned char byte) { return windows1252ToUnicode(byte); }

char codePageCharFromUnicode(char32_t codePoint) { return unicodeToWindows1252(codePoint); }

std::string codePageToUtf8(const std::string& text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (char byte : text) {
    char32_t c = unicodeFromCodePageChar(static_cast<unsigned char>(byte));
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

}  // namespace sys
